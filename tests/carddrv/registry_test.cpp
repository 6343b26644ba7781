// The registry entries the driver installs, as the library reads them.
#include "carddrv_fixture.h"

using namespace cdt;

namespace {

// Compares what the driver's installation functions write with what the Win32 registry calls read
// back. The helpers turn those calls into plain results: an empty string when there is no subkey
// at an index, false when a value cannot be read. The tests go from the default entry to a
// deliberately malformed one and then to no key at all, where the devices must still open.
std::string subkey(HKEY key, DWORD index)
{
    char name[100] = {};
    return RegEnumKeyA(key, index, name, sizeof name) == ERROR_SUCCESS ? name : "";
}

// Returns the raw bytes as stored, without judging them against the type. A value longer than 256
// bytes counts as a failure.
bool value(HKEY key, const char *name, std::vector<uint8_t> *out, DWORD *type)
{
    // In: the room in the buffer. Out: the size of the value, to which the vector is then cut.
    DWORD len = 256;
    out->assign(256, 0);
    if (RegQueryValueExA(key, name, nullptr, type, out->data(), &len) != ERROR_SUCCESS)
        return false;
    out->resize(len);
    return true;
}

} // namespace

TEST_F(CarddrvTest, DefaultInstallationIsListedInTheRegistry)
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, CARDDRV_REGISTRY_KEY, 0, KEY_READ, &key));
    EXPECT_EQ(std::string(CARDDRV_DEFAULT_DRIVER), subkey(key, 0));
    char name[100];
    // Running out of items at index 1 proves that the default driver is the sole entry.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyA(key, 1, name, sizeof name));
    HKEY drv;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(key, CARDDRV_DEFAULT_DRIVER, 0, KEY_READ, &drv));
    std::vector<uint8_t> v;
    DWORD type = 0;
    ASSERT_TRUE(value(drv, "DriverName", &v, &type));
    EXPECT_EQ(REG_SZ, type);
    // The stored string includes its terminating null, so the expected text needs one too.
    EXPECT_EQ(std::string(CARDDRV_DEFAULT_DRIVER) + '\0', std::string(v.begin(), v.end()));
    for (auto nv : {std::make_pair("MaxCards", 1u), std::make_pair("ChannelsPerCard", 2u),
                    std::make_pair("TimerEligibility", 1u)}) {
        ASSERT_TRUE(value(drv, nv.first, &v, &type)) << nv.first;
        EXPECT_EQ(REG_DWORD, type);
        ASSERT_EQ(4u, v.size());
        EXPECT_EQ(nv.second, word(v, 0)) << nv.first;
    }
    EXPECT_FALSE(value(drv, "ignore", &v, &type));
    RegCloseKey(drv);
    RegCloseKey(key);
    // Its one card slot answers, as does a built-in name.
    EXPECT_EQ(0u, openError(std::string(CARDDRV_DEFAULT_DRIVER) + "0.info"));
    EXPECT_STREQ(CARDDRV_DEFAULT_DRIVER, carddrv_builtin_drivers[0]);
    // The table has an empty string after its last name, which lets callers walk it without the
    // count.
    EXPECT_STREQ("", carddrv_builtin_drivers[CARDDRV_BUILTIN_DRIVER_COUNT]);
}

TEST_F(CarddrvTest, BuiltinNamesAreDistinctAndNoneIsAPrefixOfAnother)
{
    for (size_t i = 0; i < CARDDRV_BUILTIN_DRIVER_COUNT; ++i) {
        std::string a = carddrv_builtin_drivers[i];
        ASSERT_FALSE(a.empty());
        for (size_t j = 0; j < CARDDRV_BUILTIN_DRIVER_COUNT; ++j) {
            std::string b = carddrv_builtin_drivers[j];
            if (i != j) {
                // rfind with position 0 can match only at the start of b, so a result of 0 means
                // that b begins with a. Equal names fail as well, which covers distinctness.
                EXPECT_NE(0u, b.rfind(a, 0)) << a << " is a prefix of " << b;
            }
        }
    }
}

TEST_F(CarddrvTest, RegistryEntriesCanBeMalformedOrMissing)
{
    ASSERT_EQ(0, carddrv_reg_add_driver("broken", nullptr, 0xFFFFFFFFu));
    // 300 bytes without a terminator, more than the 100-byte buffer used to read it below.
    std::string huge(300, 'D');
    ASSERT_EQ(0, carddrv_reg_set_value("broken", "DriverName", REG_SZ, huge.data(), DWORD(huge.size())));
    uint8_t two[2] = {1, 0};
    // The registry does not tie a type to a size, so a REG_DWORD of two bytes is stored and read
    // back as two bytes.
    ASSERT_EQ(0, carddrv_reg_set_value("broken", "ignore", REG_DWORD, two, 2));
    ASSERT_EQ(0, carddrv_reg_set_dword("broken", "TimerEligibility", 0));
    // A backslash separates key levels, so it cannot be part of a driver's name.
    EXPECT_EQ(-1, carddrv_reg_set_value("a\\b", "x", REG_DWORD, two, 2));

    HKEY key, drv;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, CARDDRV_REGISTRY_KEY "\\broken", 0, KEY_READ, &drv));
    std::vector<uint8_t> v;
    DWORD type = 0;
    DWORD len = 100;
    v.assign(100, 0);
    EXPECT_NE(ERROR_SUCCESS, RegQueryValueExA(drv, "DriverName", nullptr, &type, v.data(), &len)) << "too long";
    ASSERT_TRUE(value(drv, "ignore", &v, &type));
    EXPECT_EQ(2u, v.size());
    ASSERT_TRUE(value(drv, "MaxCards", &v, &type));
    // The count given to carddrv_reg_add_driver comes back unclamped.
    EXPECT_EQ(0xFFFFFFFFu, word(v, 0));
    RegCloseKey(drv);

    ASSERT_EQ(0, carddrv_reg_remove_driver("broken"));
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, CARDDRV_REGISTRY_KEY "\\broken", 0, KEY_READ, &drv));
    // An empty key, then none at all.
    ASSERT_EQ(0, carddrv_reg_create_key());
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, CARDDRV_REGISTRY_KEY, 0, KEY_READ, &key));
    char name[100];
    // Index 0 is already past the end: the default driver's entry is gone too.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyA(key, 0, name, sizeof name));
    RegCloseKey(key);
    ASSERT_EQ(0, carddrv_reg_remove_key());
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, CARDDRV_REGISTRY_KEY, 0, KEY_READ, &key));
    // The devices stay: probing built-in names still finds the card.
    EXPECT_EQ(0u, openError("sxpcie0.info"));
}
