// Device names, the one-opener rule, instances and removal.
#include "carddrv_fixture.h"

using namespace cdt;

namespace {

// Checks which device names exist, how many openers each accepts and what happens to open handles
// when the hardware goes away. Names are mostly probed with openError, which closes a successful
// open at once, so the same name can be tried again; handles that must last come from the
// fixture's open and are closed in its teardown. The removal tests open a device, take away the
// device, card or driver, and then check both the old handle and the name.
struct NameCase {
    const char *name;
    DWORD error; // 0: opens
};

// A name is the driver, a card number and then either .info for the card, or a channel letter with
// .init or an instance from 2 to 127. Numbers must be plain decimal: 02, +2 and 2x are refused
// though a lenient parser would read 2. 4294967296 is 2^32 and would become card 0 if it wrapped
// in 32 bits.
const NameCase kNames[] = {
    {"sxpcie0.info", 0},
    {"sxpcie0a.init", 0},
    {"sxpcie0b.init", 0},
    {"sxpcie0a.2", 0},
    {"sxpcie0b.127", 0},
    {"SXPCIE0A.INIT", 0}, // object names are case-insensitive
    {"sxpcie0c.init", ERROR_FILE_NOT_FOUND},   // the card has two channels
    {"sxpcie1.info", ERROR_FILE_NOT_FOUND},    // one card slot only
    {"sxpcie1a.init", ERROR_FILE_NOT_FOUND},
    {"sxpcie0a.1", ERROR_FILE_NOT_FOUND},      // instances start at 2
    {"sxpcie0a.0", ERROR_FILE_NOT_FOUND},
    {"sxpcie0a.128", ERROR_FILE_NOT_FOUND},
    {"sxpcie0a.02", ERROR_FILE_NOT_FOUND},
    {"sxpcie0a.+2", ERROR_FILE_NOT_FOUND},
    {"sxpcie0a.2x", ERROR_FILE_NOT_FOUND},
    {"sxpcie0a.99999999999999999999", ERROR_FILE_NOT_FOUND},
    {"sxpcie0a.", ERROR_FILE_NOT_FOUND},
    {"sxpcie0a", ERROR_FILE_NOT_FOUND},
    {"sxpcie0", ERROR_FILE_NOT_FOUND},
    {"sxpcie", ERROR_FILE_NOT_FOUND},
    {"sxpcie00.info", ERROR_FILE_NOT_FOUND},
    {"sxpcie0.info.", ERROR_FILE_NOT_FOUND},
    {"sxpcie0a.init\\x", ERROR_FILE_NOT_FOUND},
    {"sxpcie-1.info", ERROR_FILE_NOT_FOUND},
    {"sxpcie4294967296.info", ERROR_FILE_NOT_FOUND},
    {"sxpcie0\x01.init", ERROR_FILE_NOT_FOUND},
    {"sxpcie0\xff.init", ERROR_FILE_NOT_FOUND},
    {"sxusb0.info", ERROR_FILE_NOT_FOUND},     // not installed
    {"nosuchdriver0a.init", ERROR_FILE_NOT_FOUND},
};

} // namespace

TEST_F(CarddrvTest, DeviceNamesOpenOrFailWithTheirError)
{
    for (const NameCase &c : kNames)
        EXPECT_EQ(c.error, openError(c.name)) << c.name;
    // Cutting this name to a fixed length could leave sxpcie0a.7 or sxpcie0a.77, which are real
    // instances, so it has to be refused as a whole.
    std::string longName = "sxpcie0a." + std::string(300, '7');
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), openError(longName));
}

TEST_F(CarddrvTest, EachDeviceHasOneOpener)
{
    // One device of each kind: card information, channel init and numbered instance.
    for (const char *name : {"sxpcie0.info", "sxpcie0a.init", "sxpcie0a.5"}) {
        HANDLE h = open(name);
        EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), openError(name)) << name;
        // The upper-case spelling must meet the same opener; otherwise one device could be opened
        // twice under two spellings.
        std::string upper(name);
        for (char &ch : upper)
            ch = char(toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), openError(upper)) << upper;
        // Uses the fixture's close, so the handle also leaves the list that TearDown works
        // through.
        close(h);
        EXPECT_EQ(0u, openError(name)) << name << " opens again after the close";
    }
    // The init device and the instances are separate objects of one channel.
    open("sxpcie0a.init");
    open("sxpcie0a.2");
    open("sxpcie0b.2");
    CarddrvChannelState s = channelState(0);
    // Counts channel 0 only: its init device and instance 2. The open instance of channel b is not
    // included.
    EXPECT_EQ(2u, s.devicesOpen);
}

TEST_F(CarddrvTest, InstancesTwoTo127AreDistinctDevices)
{
    for (int n = 2; n <= 127; ++n)
        open("sxpcie0a." + std::to_string(n));
    // From 2 to 127 there are 127 - 2 + 1 = 126 instances, all open at the same time on one
    // channel.
    EXPECT_EQ(126u, carddrv_open_devices());
    EXPECT_EQ(126u, channelState(0).devicesOpen);
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), openError("sxpcie0a.128"));
    CarddrvDeviceState d = deviceState("sxpcie0a.77");
    EXPECT_EQ(77u, d.instance);
    EXPECT_EQ(0u, d.initAccess);
    EXPECT_EQ(2u, deviceState("\\\\.\\sxpcie0a.2").instance);
}

TEST_F(CarddrvTest, HeldDevicesRefuseTheirOpenUntilReleased)
{
    ASSERT_EQ(0, carddrv_hold("sxpcie0a.2"));
    // Holds do not nest: the second one fails, and a single release frees the device.
    EXPECT_EQ(-1, carddrv_hold("sxpcie0a.2"));
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), openError("sxpcie0a.2"));
    EXPECT_EQ(0u, openError("sxpcie0a.3"));
    ASSERT_EQ(0, carddrv_release("sxpcie0a.2"));
    EXPECT_EQ(-1, carddrv_release("sxpcie0a.2"));
    EXPECT_EQ(0u, openError("sxpcie0a.2"));
    // A hold on a device that is not there leaves it missing.
    ASSERT_EQ(0, carddrv_hold("sxpcie3a.2"));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), openError("sxpcie3a.2"));
}

TEST_F(CarddrvTest, RemovedCardFailsOpenDevicesAndSignalsTheirExitEvent)
{
    HANDLE dev = open("sxpcie0a.init");
    HANDLE info = open("sxpcie0.info");
    // An auto-reset event that starts unsignalled; each successful wait uses up the signal.
    HANDLE exitEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(nullptr, exitEvent);
    std::vector<uint8_t> rec(32, 0);
    // The handle is widened to 64 bits and fills the first 8 bytes of the 32-byte record, whose
    // rest stays zero.
    uint64_t hv = uint64_t(uintptr_t(exitEvent));
    std::memcpy(rec.data(), &hv, 8);
    ASSERT_TRUE(ioctl(dev, SET_EXIT_EVENT, rec).ok);
    // A zero timeout only polls. This shows that registering the event does not signal it, so the
    // later signal comes from the removal.
    ASSERT_EQ(DWORD(WAIT_TIMEOUT), WaitForSingleObject(exitEvent, 0));

    ASSERT_EQ(0, carddrv_card_remove(kDrv, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(exitEvent, 0));
    std::vector<uint8_t> info376(376, 0);
    Result r = ioctl(dev, GET_CARD_INFO, info376);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), r.error);
    // The card's information device goes with the card, not just its channel devices.
    EXPECT_FALSE(ioctl(info, GET_CARD_INFO, info376).ok);
    uint8_t buf[22];
    DWORD n = 99;
    EXPECT_FALSE(ReadFile(dev, buf, 22, &n, nullptr));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_FALSE(WriteFile(dev, buf, 22, &n, nullptr));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), openError("sxpcie0a.2"));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), openError("sxpcie0.info"));
    EXPECT_EQ(-1, carddrv_device_state("sxpcie0a.init", nullptr));

    // A card put back in the slot is a new device; the old handle stays removed.
    CarddrvCardConfig cfg;
    carddrv_card_config_default(&cfg);
    ASSERT_EQ(0, carddrv_card_add(kDrv, 0, &cfg));
    HANDLE fresh = open("sxpcie0a.init");
    EXPECT_TRUE(ioctl(fresh, GET_CARD_INFO, info376).ok);
    // The new card has the same names, but the old handle is not attached to it and goes on
    // failing.
    EXPECT_FALSE(ioctl(dev, GET_CARD_INFO, info376).ok);
    // The fixture closes only handles from its own open method, so the event is closed here.
    CloseHandle(exitEvent);
}

TEST_F(CarddrvTest, RemovalErrorCanBeChosen)
{
    HANDLE dev = open("sxpcie0b.2");
    // The chosen error replaces the ERROR_FILE_NOT_FOUND that requests give after a plain
    // carddrv_card_remove.
    ASSERT_EQ(0, carddrv_card_remove_ex(kDrv, 0, ERROR_DEVICE_REMOVED));
    std::vector<uint8_t> b(4, 0);
    Result r = ioctl(dev, GET_RX_LEVEL, b);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(DWORD(ERROR_DEVICE_REMOVED), r.error);
}

TEST_F(CarddrvTest, OneDeviceCanBeRemovedAlone)
{
    HANDLE gone = open("sxpcie0a.2");
    HANDLE stays = open("sxpcie0a.3");
    HANDLE exitEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::vector<uint8_t> rec(32, 0);
    uint64_t hv = uint64_t(uintptr_t(exitEvent));
    std::memcpy(rec.data(), &hv, 8);
    ASSERT_TRUE(ioctl(gone, SET_EXIT_EVENT, rec).ok);
    // Removes only instance 2. Instance 3 of the same channel keeps answering, as checked below.
    ASSERT_EQ(0, carddrv_device_remove("sxpcie0a.2", ERROR_GEN_FAILURE));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(exitEvent, 0));
    std::vector<uint8_t> b(4, 0);
    EXPECT_EQ(DWORD(ERROR_GEN_FAILURE), ioctl(gone, GET_RX_LEVEL, b).error);
    EXPECT_TRUE(ioctl(stays, GET_RX_LEVEL, b).ok);
    // Removal acts on an open device, not on the name: the first call already took it, so a second
    // finds none, while the name itself can be opened again.
    EXPECT_EQ(-1, carddrv_device_remove("sxpcie0a.2", 0));
    EXPECT_EQ(0u, openError("sxpcie0a.2")) << "the name is free again";
    CloseHandle(exitEvent);
}

TEST_F(CarddrvTest, DriversAndCardsComeAndGo)
{
    EXPECT_EQ(-1, carddrv_driver_add(kDrv)); // taken
    // An empty name, a name with a dot and a name of 32 characters are refused.
    EXPECT_EQ(-1, carddrv_driver_add(""));
    EXPECT_EQ(-1, carddrv_driver_add("has.dot"));
    EXPECT_EQ(-1, carddrv_driver_add(std::string(32, 'x').c_str()));
    ASSERT_EQ(0, carddrv_driver_add("sxusb"));
    CarddrvCardConfig cfg;
    carddrv_card_config_default(&cfg);
    cfg.channelCount = 30; // letters go on past 'z'
    // Slots need not be filled from 0; this card sits alone in slot 7.
    ASSERT_EQ(0, carddrv_card_add("sxusb", 7, &cfg));
    EXPECT_EQ(-1, carddrv_card_add("sxusb", 7, &cfg)); // slot taken
    EXPECT_EQ(-1, carddrv_card_add("nodriver", 0, &cfg));
    // One channel above the limit is refused even though slot 8 is free.
    cfg.channelCount = CARDDRV_MAX_CHANNELS_PER_CARD + 1;
    EXPECT_EQ(-1, carddrv_card_add("sxusb", 8, &cfg));
    EXPECT_EQ(0u, openError("sxusb7.info"));
    EXPECT_EQ(0u, openError("sxusb7z.init"));
    // Thirty channels have the indexes 0 to 29, and the letter is the character that many places
    // after 'a'. Index 25 is 'z' and index 29 is '~' in ASCII; index 30 names no channel.
    EXPECT_EQ(0u, openError(std::string("sxusb7") + char('a' + 29) + ".3"));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), openError(std::string("sxusb7") + char('a' + 30) + ".3"));
    // Kept open across the driver's removal, to show that its requests fail afterwards instead of
    // reaching a driver that is gone.
    HANDLE h = open("sxusb7a.init");
    ASSERT_EQ(0, carddrv_driver_remove("sxusb"));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), openError("sxusb7.info"));
    std::vector<uint8_t> b(4, 0);
    EXPECT_FALSE(ioctl(h, GET_RX_LEVEL, b).ok);
    EXPECT_EQ(-1, carddrv_driver_remove("sxusb"));
}

TEST_F(CarddrvTest, ResetLeavesNothingInstalled)
{
    HANDLE h = open("sxpcie0a.init");
    // Resets while a device is open. The handle itself remains and is closed in TearDown, but
    // requests on it fail.
    carddrv_reset();
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), openError("sxpcie0a.2"));
    std::vector<uint8_t> b(376, 0);
    EXPECT_FALSE(ioctl(h, GET_CARD_INFO, b).ok);
    HKEY key;
    // The reset takes the driver's registry key away along with the devices.
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, CARDDRV_REGISTRY_KEY, 0, KEY_READ, &key));
    // A fresh installation makes the names available again, even with the old handle still open.
    carddrv_install_default();
    EXPECT_EQ(0u, openError("sxpcie0a.2"));
}
