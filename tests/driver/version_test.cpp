/*
 * Checks the version entry points: the probe, which compares a requested version first with the
 * library's own 5.51 and then with the card driver's, and the exports that report version words.
 * startWithDriverVersion rebuilds the simulated card with a chosen driver version and puts an open
 * device in record 0, so that the probe can question the driver through handle 0. The log text
 * shows which of the two checks was reached. The debug level and error text calls are covered as
 * well, without any start-up.
 */
#include "driver_fixture.h"

namespace {

class VersionTest : public DriverTest {
protected:
    /* The default card with the given driver version, started, with record 0 open on
     * channel a as an open would leave it. */
    void startWithDriverVersion(uint32_t major, uint32_t minor)
    {
        // The library must be down before the card is replaced: InitDriver refuses a second start,
        // and the probe test calls this helper once for each row. The unload also closes the
        // device that the previous row left in record 0.
        canifUnloadLibrary();
        memset(handleTable, 0, sizeof(handleTable));
        carddrv_reset();
        ASSERT_EQ(0, carddrv_driver_add("sxpcie"));
        ASSERT_EQ(0, carddrv_reg_add_driver("sxpcie", "sxpcie", 1));
        CarddrvCardConfig cfg;
        carddrv_card_config_default(&cfg);
        cfg.driverVersion[0] = major;
        cfg.driverVersion[1] = minor;
        ASSERT_EQ(0, carddrv_card_add("sxpcie", 0, &cfg));
        // Runs only once the driver, its registry entry and the card exist, because start-up is
        // what looks for the channels.
        ASSERT_EQ(0, InitDriver());
        CanioPort port;
        memset(&port, 0, sizeof(port));
        snprintf(port.name, sizeof(port.name), "sxpcie0a");
        ASSERT_EQ(0, canio_open_port(&port, 1));
        handleTable[0].inUse = 1;
        // The record takes over the port's handle, so the next unload closes it; the local port is
        // just a carrier.
        handleTable[0].fileHandle = port.handle;
        sxplat_debug_clear();
    }
};

struct ProbeRow {
    int32_t major, minor;
    uint32_t reserved, flags;
    uint32_t driverMajor, driverMinor;
    int32_t expected;
    bool libraryPasses; /* the library's own check passed (it logs then) */
};

// Major is compared before minor: a request for 4.99 passes the library's 5.51 although 99 is
// above 51, and driver 4.99 is too old for a request of 5.51. With flags 1 the versions must be
// equal, so driver 5.52 fails a request for 5.51, while with flags 0 driver 6.0 satisfies it.
const ProbeRow kProbeRows[] = {
    {5, 51, 1, 0, 5, 51, 0, false},  /* reserved must be 0 */
    {5, 52, 0, 0, 5, 52, 0, false},  /* newer than this library */
    {6, 0, 0, 0, 6, 0, 0, false},
    {4, 99, 0, 0, 5, 51, 1, true},
    {5, 51, 0, 0, 5, 51, 1, true},
    {-1, 0, 0, 0, 5, 51, 1, true},   /* signed comparison */
    {5, 50, 0, 1, 5, 50, 0, false},  /* flags 1: exactly this version */
    {5, 51, 0, 1, 5, 51, 1, true},
    {5, 51, 0, 1, 5, 52, 0, true},
    {5, 51, 0, 0, 5, 50, 0, true},   /* driver too old */
    {5, 51, 0, 0, 4, 99, 0, true},
    {5, 51, 0, 0, 6, 0, 1, true},
    {5, 51, 0, 0, 0, 0, 1, true},    /* driver major 0 stands for the request */
    {5, 51, 0, 0, 0, 7, 1, true},
    {5, 51, 0, 2, 0, 0, 0, true},    /* unless flags bit 1 asks to check it */
    {5, 51, 0, 3, 0, 0, 0, true},
};

TEST_F(VersionTest, ProbeChecksTheLibraryThenTheDriver)
{
    for (const ProbeRow &row : kProbeRows) {
        startWithDriverVersion(row.driverMajor, row.driverMinor);
        SCOPED_TRACE(testing::Message() << "request " << row.major << "." << row.minor << " reserved "
                                        << row.reserved << " flags " << row.flags << " driver "
                                        << row.driverMajor << "." << row.driverMinor);
        EXPECT_EQ(row.expected, canifProbeVersion(0, row.major, row.minor, row.reserved, row.flags));
        std::string text = debugText();
        char libLine[128], drvLine[128];
        snprintf(libLine, sizeof(libLine), "canProbeVersion: requested %d.%d, actual sxlinkw2 is 5.51\n", row.major,
                 row.minor);
        snprintf(drvLine, sizeof(drvLine), "canProbeVersion: requested %d.%d, actual driver is %u.%u\n", row.major,
                 row.minor, row.driverMajor, row.driverMinor);
        if (row.libraryPasses) {
            // Position 0 means that the log opens with the library line. The card information
            // trace follows and the driver line ends the text, so the driver is asked only after
            // the library check.
            EXPECT_EQ(0u, text.find(libLine)) << text;
            size_t trace = text.find("get_card_info() -> 1, 376\n");
            EXPECT_NE(std::string::npos, trace) << text;
            EXPECT_EQ(text.size() - strlen(drvLine), text.find(drvLine)) << text;
            EXPECT_LT(trace, text.find(drvLine));
        } else {
            // A request that fails the library check is silent, so an empty log also shows that
            // the driver was not asked.
            EXPECT_EQ("", text);
        }
    }
}

TEST_F(VersionTest, ProbeAnswersZeroWithoutAUsableHandle)
{
    /* Not initialised: the library check still runs and logs. */
    EXPECT_EQ(0, canifProbeVersion(0, 5, 0, 0, 0));
    EXPECT_EQ("canProbeVersion: requested 5.0, actual sxlinkw2 is 5.51\n", debugText());

    startWithDriverVersion(5, 51);
    EXPECT_EQ(1, canifProbeVersion(0, 5, 0, 0, 0));
    // Handle 1 is in range but not open, while -1 and 64 lie outside the table. All three answer
    // 0, the same as an unsupported version, and not a negative error code.
    EXPECT_EQ(0, canifProbeVersion(1, 5, 0, 0, 0));
    EXPECT_EQ(0, canifProbeVersion(-1, 5, 0, 0, 0));
    EXPECT_EQ(0, canifProbeVersion(64, 5, 0, 0, 0));

    /* A failing card information request answers 0 without the driver line. */
    ASSERT_GE(carddrv_fail_control("sxpcie0a", TRNX_IOCTL_GET_CARD_INFO, 0, ERROR_GEN_FAILURE), 0);
    sxplat_debug_clear();
    EXPECT_EQ(0, canifProbeVersion(0, 5, 0, 0, 0));
    std::string text = debugText();
    EXPECT_EQ(1u, countOf(text, "get_card_info() -> 0, "));
    EXPECT_EQ(0u, countOf(text, "actual driver"));
}

TEST_F(VersionTest, VersionExportsWriteTheirWords)
{
    // The last word is a marker: finding it unchanged shows that the export stops after five
    // words.
    uint32_t words[6] = {0, 0, 0, 0, 0, 0xA5A5A5A5u};
    canifGetVersion(words);
    EXPECT_EQ(2u, words[0]);
    EXPECT_EQ(2u, words[1]);
    EXPECT_EQ(8u, words[2]);
    EXPECT_EQ(51u, words[3]);
    EXPECT_EQ(461u, words[4]);
    EXPECT_EQ(0xA5A5A5A5u, words[5]);
    canifGetVersion(nullptr);

    DLLVERSIONINFO info;
    memset(&info, 0, sizeof(info));
    // An odd size is neither refused nor overwritten, so the call does not depend on cbSize.
    info.cbSize = 12345;
    EXPECT_EQ(0, DllGetVersion(&info));
    EXPECT_EQ(12345u, info.cbSize);
    // Major, minor and build repeat words 2 to 4 of canifGetVersion: 8, 51 and 461.
    EXPECT_EQ(8u, info.dwMajorVersion);
    EXPECT_EQ(51u, info.dwMinorVersion);
    EXPECT_EQ(461u, info.dwBuildNumber);
    EXPECT_EQ(1u, info.dwPlatformID);
    EXPECT_EQ(-1, DllGetVersion(nullptr));
    EXPECT_EQ(0u, driverInitialized);
}

TEST_F(VersionTest, DebugLevelAndErrorTextNeedNoStartUp)
{
    canifSetDebug(7);
    EXPECT_EQ(7, debugLevel);
    canifSetDebug(-3);
    // Negative levels are stored as given, without clamping.
    EXPECT_EQ(-3, debugLevel);
    char text[8] = "unused";
    EXPECT_EQ(0, canifGetErrorText(canERR_PARAM, text, sizeof(text)));
    // The call returns 0 but leaves the buffer as it was, so a caller cannot take the result as a
    // sign that text was written.
    EXPECT_STREQ("unused", text);
    EXPECT_EQ(0, canifGetErrorText(0, nullptr, 0));
    EXPECT_EQ(0u, driverInitialized);
    EXPECT_EQ("", debugText());
}

} // namespace
