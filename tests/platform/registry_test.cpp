// The in-memory registry as the driver discovery reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sxplat.h"

namespace {

// Checks opening, enumerating, querying, replacing and deleting keys and values in a registry held
// in memory. The fixture empties the store before each test, notes the number of live handles,
// then creates three driver keys and gives beta two values. Tests build the tree with the
// sxplat_reg_ functions and read it through the Win32 calls, mostly on keys from open(). The store
// is shared by the tests, so TearDown empties it again after comparing the handle count with the
// one noted at the start.
const char kDrivers[] = "SOFTWARE\\Sorbex\\Verdane 1.0\\Drivers";

class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        sxplat_reg_clear();
        baseline = sxplat_live_handles();
        // The keys are not created in alphabetical order, so the enumeration test can tell sorting
        // from creation order. Creating the full path also makes the parents, which
        // OpenFailuresAndRoots opens on their own.
        for (const char *k : {"gamma", "Alpha", "beta"})
            ASSERT_EQ(sxplat_reg_create_key((std::string(kDrivers) + "\\" + k).c_str()), 0);
        DWORD cards = 4;
        ASSERT_EQ(sxplat_reg_set_value((std::string(kDrivers) + "\\beta").c_str(), "MaxCards", REG_DWORD, &cards, 4),
                  0);
        // Length 5 stores "sxcan" without its terminator; QueryValueSizesAndTypes depends on that.
        ASSERT_EQ(sxplat_reg_set_value((std::string(kDrivers) + "\\beta").c_str(), "DriverName", REG_SZ, "sxcan", 5),
                  0);
    }
    void TearDown() override
    {
        // Has to hold for each test, so a key opened in a test must be closed there, even after
        // its registry key was deleted.
        EXPECT_EQ(sxplat_live_handles(), baseline) << "every opened key was closed";
        sxplat_reg_clear();
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a
    // failure the test carries on with whatever the call left in k.
    HKEY open(const char *path, HKEY root = HKEY_LOCAL_MACHINE)
    {
        HKEY k = nullptr;
        EXPECT_EQ(RegOpenKeyExA(root, path, 0, KEY_READ, &k), ERROR_SUCCESS) << path;
        return k;
    }
    size_t baseline = 0;
};

TEST_F(Registry, EnumeratesSubkeysInStableCaseInsensitiveOrder)
{
    HKEY k = open(kDrivers);
    char name[100];
    const char *expected[] = {"Alpha", "beta", "gamma"};
    for (DWORD i = 0; i < 3; ++i) {
        ASSERT_EQ(RegEnumKeyA(k, i, name, sizeof name), ERROR_SUCCESS);
        EXPECT_STREQ(name, expected[i]);
    }
    // With three subkeys the valid indexes are 0 to 2; index 3 is the normal end of an
    // enumeration, and one far beyond gives the same answer.
    EXPECT_EQ(RegEnumKeyA(k, 3, name, sizeof name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumKeyA(k, 1000, name, sizeof name), ERROR_NO_MORE_ITEMS);
    // The name and its terminator must fit.
    EXPECT_EQ(RegEnumKeyA(k, 0, name, 5), ERROR_MORE_DATA);
    EXPECT_EQ(strlen(name), 4u) << "a terminated beginning, never an unterminated buffer";
    EXPECT_EQ(RegEnumKeyA(k, 0, name, 6), ERROR_SUCCESS);
    EXPECT_EQ(RegEnumKeyA(k, 0, nullptr, 6), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);

    // Each part of the path differs in case from the one created, so the lookup must ignore case
    // at every level.
    HKEY leaf = open("software\\SORBEX\\verdane 1.0\\drivers\\ALPHA");
    EXPECT_EQ(RegEnumKeyA(leaf, 0, name, sizeof name), ERROR_NO_MORE_ITEMS) << "a key without subkeys";
    RegCloseKey(leaf);
}

TEST_F(Registry, OpenFailuresAndRoots)
{
    // Starts non-null so that the check below proves a failed open clears it.
    HKEY k = reinterpret_cast<HKEY>(uintptr_t{1});
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nobody", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(k, nullptr);
    // The cast through LONG sign-extends: with 64-bit pointers 0x80000001 becomes
    // 0xFFFFFFFF80000001. The same path under this root is not found, so roots do not share keys.
    const HKEY currentUser = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001)));
    EXPECT_EQ(RegOpenKeyExA(currentUser, kDrivers, 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(uintptr_t{0x1234}), "x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDrivers, 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

    // An opened key serves as the root of a relative path.
    HKEY sw = open("SOFTWARE\\Sorbex");
    HKEY drivers = open("Verdane 1.0\\Drivers", sw);
    EXPECT_EQ(sxplat_live_handles(), baseline + 2) << "opened keys count as open handles";
    char name[16];
    EXPECT_EQ(RegEnumKeyA(drivers, 2, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "gamma");
    EXPECT_EQ(RegCloseKey(drivers), ERROR_SUCCESS);
    // A handle already closed is recognised and refused.
    EXPECT_EQ(RegCloseKey(drivers), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(sw), ERROR_SUCCESS);
    // Closing the predefined root succeeds without lowering the live count, or TearDown would see
    // a difference.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(Registry, QueryValueSizesAndTypes)
{
    HKEY k = open((std::string(kDrivers) + "\\beta").c_str());
    // len goes in as the buffer's capacity and comes back as the value's size, so it has to be set
    // again before each query that reads data.
    DWORD type = 0, value = 0, len = sizeof value;
    ASSERT_EQ(RegQueryValueExA(k, "maxcards", nullptr, &type, reinterpret_cast<BYTE *>(&value), &len), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(value, 4u);

    // REG_SZ comes back exactly as stored: here 5 bytes without a terminator.
    char text[100];
    memset(text, 'x', sizeof text);
    len = sizeof text;
    ASSERT_EQ(RegQueryValueExA(k, "DriverName", nullptr, &type, reinterpret_cast<BYTE *>(text), &len), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(len, 5u);
    // The sixth byte is still the 'x' from the memset: exactly 5 bytes were written and no
    // terminator added.
    EXPECT_EQ(std::string(text, 6), "sxcanx");

    len = 0;
    EXPECT_EQ(RegQueryValueExA(k, "DriverName", nullptr, nullptr, nullptr, &len), ERROR_SUCCESS) << "size only";
    EXPECT_EQ(len, 5u);
    // 3 bytes cannot hold the 5 stored; the call fails but still reports 5, so a caller can retry
    // with a large enough buffer.
    len = 3;
    memset(text, 'x', sizeof text);
    EXPECT_EQ(RegQueryValueExA(k, "DriverName", nullptr, nullptr, reinterpret_cast<BYTE *>(text), &len),
              ERROR_MORE_DATA);
    EXPECT_EQ(len, 5u) << "the size needed";
    EXPECT_EQ(RegQueryValueExA(k, "ignore", nullptr, &type, reinterpret_cast<BYTE *>(&value), &len),
              ERROR_FILE_NOT_FOUND);
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueExA(k, "MaxCards", &reserved, nullptr, nullptr, &len), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(k, "MaxCards", nullptr, nullptr, reinterpret_cast<BYTE *>(&value), nullptr),
              ERROR_INVALID_PARAMETER);

    // Setting again replaces the value, type and size included.
    ASSERT_EQ(sxplat_reg_set_value((std::string(kDrivers) + "\\beta").c_str(), "MAXCARDS", REG_BINARY, "\x01\x02", 2),
              0);
    len = sizeof value;
    EXPECT_EQ(RegQueryValueExA(k, "MaxCards", nullptr, &type, reinterpret_cast<BYTE *>(&value), &len), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(len, 2u);
    RegCloseKey(k);
}

TEST_F(Registry, DeletedKeysDisappearAlsoForOpenHandles)
{
    HKEY beta = open((std::string(kDrivers) + "\\beta").c_str());
    ASSERT_EQ(sxplat_reg_create_key((std::string(kDrivers) + "\\beta\\sub\\deeper").c_str()), 0);
    // Removes the key with everything below it, which is why the open of beta\sub fails further
    // down. The second delete finds nothing and returns -1.
    EXPECT_EQ(sxplat_reg_delete_key((std::string(kDrivers) + "\\BETA").c_str()), 0);
    EXPECT_EQ(sxplat_reg_delete_key((std::string(kDrivers) + "\\beta").c_str()), -1);
    EXPECT_EQ(sxplat_reg_delete_key(""), -1);

    DWORD len = 4;
    DWORD value;
    // The open handle outlives its key: queries report the deletion, while closing it still works
    // and is still needed.
    EXPECT_EQ(RegQueryValueExA(beta, "MaxCards", nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &len),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(beta), ERROR_SUCCESS);
    HKEY k;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kDrivers) + "\\beta\\sub").c_str(), 0, KEY_READ, &k),
              ERROR_FILE_NOT_FOUND);
    HKEY drivers = open(kDrivers);
    char name[16];
    // With beta gone the later keys move up, so index 1 is now gamma.
    EXPECT_EQ(RegEnumKeyA(drivers, 1, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "gamma");
    RegCloseKey(drivers);

    sxplat_reg_clear();
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDrivers, 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(sxplat_reg_set_value("A\\B", nullptr, REG_SZ, nullptr, 4), -1) << "a length without data";
}

} // namespace
