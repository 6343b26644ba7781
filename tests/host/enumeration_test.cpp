/*
 * Lists the channels of the simulated installation through the loaded library and checks names,
 * numbers, error codes and start-up behaviour. The fixture installs the default card and loads the
 * library without starting it, so a test's first enumeration call performs the start-up. Whether
 * that start-up ran is read from the debug text, which is why some tests clear the text between
 * two calls. Unloading returns the library to its unstarted state, and the next enumeration then
 * looks at the cards present at that moment.
 */
#include <string.h>

#include "host_library.h"

namespace {

class HostEnumeration : public HostTest {};

TEST_F(HostEnumeration, SeesTheDefaultInstallation)
{
    uint32_t count = 0;
    ASSERT_EQ(0, lib.canifEnumHardwareEx(&count));
    ASSERT_EQ(2u, count);
    const char *const names[] = {"SX Dual FD #0 (Channel 0)", "SX Dual FD #0 (Channel 1)"};
    for (int32_t i = 0; i < 2; i++) {
        char name[64];
        // Filled with non-zero bytes so that a missing terminator makes the string comparison fail
        // instead of passing by luck.
        memset(name, 'x', sizeof(name));
        uint32_t a = 99, b = 99, type = 99;
        ASSERT_EQ(0, lib.canifEnumHardware(i, 0, &a, name, sizeof(name), &type, &b));
        EXPECT_STREQ(names[i], name);
        EXPECT_EQ((uint32_t)i, a);
        EXPECT_EQ((uint32_t)i, b);
        EXPECT_EQ(0u, type) << "hardware type 48 has no host type code";
    }
    /* Hardware type and capabilities are in the enumeration's trace. */
    std::string text = debugText();
    EXPECT_EQ(2u, countOf(text, "enum[0]: hwt=48, hwch=0, hwi=0 mbr=1000000\n"));
    EXPECT_EQ(2u, countOf(text, "CCap 'SX Dual FD #0 (Channel 0)' = 180013\n"));
    EXPECT_EQ(2u, countOf(text, "CCap 'SX Dual FD #0 (Channel 1)' = 180013\n"));
    // Listing channels must leave no device open behind it.
    EXPECT_EQ(0u, carddrv_open_devices());
}

TEST_F(HostEnumeration, IndexOutsideTheListIsRefused)
{
    char name[64] = "untouched";
    uint32_t a = 99, b = 99, type = 99;
    // Two channels are installed, so indexes 0 and 1 are valid and 2 is the first one past the
    // end.
    EXPECT_EQ(canERR_PARAM, lib.canifEnumHardware(2, 0, &a, name, sizeof(name), &type, &b));
    EXPECT_EQ(canERR_PARAM, lib.canifEnumHardware(-1, 0, &a, name, sizeof(name), &type, &b));
    // INT32_MIN is written as a subtraction because 2147483648 does not fit an int before the
    // minus sign applies.
    EXPECT_EQ(canERR_PARAM, lib.canifEnumHardware(-2147483647 - 1, 0, &a, name, sizeof(name), &type, &b));
    EXPECT_STREQ("untouched", name);
    EXPECT_EQ(99u, a);
    EXPECT_EQ(99u, b);
    EXPECT_EQ(99u, type);
}

TEST_F(HostEnumeration, ShortNameBufferIsFilledWithoutTerminator)
{
    char name[16];
    memset(name, '#', sizeof(name));
    // A size of 10 holds exactly "SX Dual FD"; the call still succeeds, and name[10] must keep its
    // '#'. The result has no terminator, hence memcmp.
    ASSERT_EQ(0, lib.canifEnumHardware(0, 0, nullptr, name, 10, nullptr, nullptr));
    EXPECT_EQ(0, memcmp(name, "SX Dual FD", 10));
    EXPECT_EQ('#', name[10]);

    /* Exactly the name's length: still no room for the terminator. */
    const char *full = "SX Dual FD #0 (Channel 0)";
    memset(name, '#', sizeof(name));
    char exact[32];
    memset(exact, '#', sizeof(exact));
    // The full name has 25 characters, so exact[25] is the first byte that must stay untouched.
    ASSERT_EQ(0, lib.canifEnumHardware(0, 0, nullptr, exact, (uint32_t)strlen(full), nullptr, nullptr));
    EXPECT_EQ(0, memcmp(exact, full, strlen(full)));
    EXPECT_EQ('#', exact[strlen(full)]);

    /* Length 0 writes nothing. */
    memset(name, '#', sizeof(name));
    ASSERT_EQ(0, lib.canifEnumHardware(1, 0, nullptr, name, 0, nullptr, nullptr));
    EXPECT_EQ('#', name[0]);
}

TEST_F(HostEnumeration, EnumHardwareExWithoutCountStartsTheLibraryThenRefuses)
{
    EXPECT_EQ(canERR_PARAM, lib.canifEnumHardwareEx(nullptr));
    std::string text = debugText();
    EXPECT_EQ(1u, countOf(text, "InitDriver() finished.\n"));
    EXPECT_EQ(2u, countOf(text, "channel 'sxpcie0a'  available\n"));

    /* Started: listing a channel does not start it again. */
    sxplat_debug_clear();
    char name[64];
    EXPECT_EQ(0, lib.canifEnumHardware(1, 0, nullptr, name, sizeof(name), nullptr, nullptr));
    EXPECT_STREQ("SX Dual FD #0 (Channel 1)", name);
    // An empty trace proves that no second start-up ran.
    EXPECT_EQ("", debugText());
}

TEST_F(HostEnumeration, EnumHardwareAloneStartsTheLibrary)
{
    char name[64];
    ASSERT_EQ(0, lib.canifEnumHardware(0, 0, nullptr, name, sizeof(name), nullptr, nullptr));
    EXPECT_STREQ("SX Dual FD #0 (Channel 0)", name);
    EXPECT_EQ(1u, countOf(debugText(), "This is the DEBUG version of sxlinkw2.dll\n"));
}

TEST_F(HostEnumeration, UnloadThenEnumerationStartsAgain)
{
    uint32_t count = 0;
    ASSERT_EQ(0, lib.canifEnumHardwareEx(&count));
    EXPECT_EQ(0, lib.canifUnloadLibrary());
    /* Not initialised: the handle-taking exports answer as before start-up. */
    EXPECT_EQ(0, lib.canifProbeVersion(0, 5, 0, 0, 0));

    /* Meanwhile a card was taken out: the new start-up sees the current installation. */
    ASSERT_EQ(0, carddrv_card_remove(CARDDRV_DEFAULT_DRIVER, 0));
    sxplat_debug_clear();
    // Preset to 99 so that the expected 0 must have been written by the call.
    count = 99;
    ASSERT_EQ(0, lib.canifEnumHardwareEx(&count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(1u, countOf(debugText(), "InitDriver() finished.\n"));

    carddrv_install_default();
    // The restored card is picked up by a new start-up, so the library has to be unloaded first.
    ASSERT_EQ(0, lib.canifUnloadLibrary());
    char name[64];
    ASSERT_EQ(0, lib.canifEnumHardware(1, 0, nullptr, name, sizeof(name), nullptr, nullptr));
    EXPECT_STREQ("SX Dual FD #0 (Channel 1)", name);
}

TEST_F(HostEnumeration, VersionExports)
{
    uint32_t words[5] = {0, 0, 0, 0, 0};
    lib.canifGetVersion(words);
    EXPECT_EQ(2u, words[0]);
    EXPECT_EQ(2u, words[1]);
    EXPECT_EQ(8u, words[2]);
    EXPECT_EQ(51u, words[3]);
    EXPECT_EQ(461u, words[4]);

    // The caller puts the structure's size in the first member. The version 8.51.461 must agree
    // with words 2 to 4 above.
    SxlinkDllVersionInfo info = {sizeof(info), 0, 0, 0, 0};
    EXPECT_EQ(0, lib.DllGetVersion(&info));
    EXPECT_EQ(8u, info.dwMajorVersion);
    EXPECT_EQ(51u, info.dwMinorVersion);
    EXPECT_EQ(461u, info.dwBuildNumber);
    EXPECT_EQ(1u, info.dwPlatformID);
    EXPECT_EQ(-1, lib.DllGetVersion(nullptr));

    lib.canifSetDebug(3);
    EXPECT_EQ(0, lib.canifGetErrorText(canERR_PARAM, nullptr, 0));
    /* The library check passes, there is no open handle yet. */
    EXPECT_EQ(0, lib.canifProbeVersion(0, 5, 51, 0, 0));
    EXPECT_EQ(0, lib.canifProbeVersion(0, 5, 51, 1, 0));
}

} // namespace
