/* Channel device open and close, and the card and channel information requests. */
#include <cstring>
#include <string>

#include "canio_fixture.h"

namespace {

// Checks how a channel name becomes a device path and an open handle, and how the information
// requests reach the driver and come back. CanioPortTest starts with a closed port for sxpcie0a
// and an empty operation log, and its teardown closes the port so that the number of open devices
// must return to zero. CanioInfoTest goes one step further: its port is already open, and the log
// and debug text are cleared again, so its tests see only their own traffic.
class CanioPortTest : public CanioTest {
  protected:
    CanioPort port;
    void SetUp() override
    {
        CanioTest::SetUp();
        // A zeroed record has a null handle, which canio_close_port has to take as closed, because
        // TearDown closes the port whatever the test did with it.
        memset(&port, 0, sizeof port);
        strcpy(port.name, "sxpcie0a");
        carddrv_log_clear();
    }
    void TearDown() override
    {
        // The port is closed before the count. Devices taken with carddrv_hold do not count as
        // open: tests leave their holds in place and still expect zero here.
        canio_close_port(&port);
        EXPECT_EQ(carddrv_open_devices(), 0u);
        CanioTest::TearDown();
    }
    // Counts the logged opens by restarting the search one entry past each hit until it gives a
    // negative index. Refused opens are logged too, so the count shows how many devices were
    // tried.
    size_t opensLogged()
    {
        size_t n = 0;
        for (long at = carddrv_log_find(CARDDRV_OP_OPEN, 0, 0); at >= 0;
             at = carddrv_log_find(CARDDRV_OP_OPEN, 0, (size_t)at + 1)) {
            n++;
        }
        return n;
    }
};

TEST_F(CanioPortTest, OpensTheFirstFreeInstance)
{
    // A zero second argument asks for a numbered instance; the search begins at 2.
    ASSERT_EQ(canio_open_port(&port, 0), 0);
    EXPECT_STREQ(port.path, "\\\\.\\sxpcie0a.2");
    EXPECT_NE(port.handle, INVALID_HANDLE_VALUE);
    CarddrvDeviceState st;
    ASSERT_EQ(carddrv_device_state("sxpcie0a.2", &st), 0);
    EXPECT_EQ(st.instance, 2u);
    EXPECT_EQ(st.initAccess, 0u);
    EXPECT_EQ(debugText(), "") << "opening logs nothing";
}

TEST_F(CanioPortTest, SkipsInstancesHeldByOtherOpeners)
{
    // With 2, 3 and 4 refused as already held, the search has to go on to 5.
    for (const char *held : {"sxpcie0a.2", "sxpcie0a.3", "sxpcie0a.4"}) {
        ASSERT_EQ(carddrv_hold(held), 0);
    }
    ASSERT_EQ(canio_open_port(&port, 0), 0);
    EXPECT_STREQ(port.path, "\\\\.\\sxpcie0a.5");
    CarddrvDeviceState st;
    ASSERT_EQ(carddrv_device_state("sxpcie0a.5", &st), 0);
    EXPECT_EQ(st.instance, 5u);
}

TEST_F(CanioPortTest, AnotherErrorStopsTheInstanceSearch)
{
    // Only a refusal for access moves the search on. This error is a different one, so a single
    // open is logged although instance 3 is free.
    ASSERT_GE(carddrv_fail_open("sxpcie0a.2", 0, ERROR_GEN_FAILURE), 0);
    EXPECT_EQ(canio_open_port(&port, 0), -1);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_GEN_FAILURE);
    EXPECT_EQ(port.handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(opensLogged(), 1u);
}

TEST_F(CanioPortTest, AllInstancesHeldFailsWithAccessDenied)
{
    // Holds the whole range from 2 to 127. After the failure the path still names the last
    // instance tried, and the error is that instance's refusal.
    for (int i = CANIO_FIRST_INSTANCE; i <= CANIO_LAST_INSTANCE; i++) {
        ASSERT_EQ(carddrv_hold(("sxpcie0a." + std::to_string(i)).c_str()), 0);
    }
    EXPECT_EQ(canio_open_port(&port, 0), -1);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_STREQ(port.path, "\\\\.\\sxpcie0a.127");
    EXPECT_EQ(port.handle, INVALID_HANDLE_VALUE);
}

TEST_F(CanioPortTest, InitAccessTriesOnlyTheInitDevice)
{
    ASSERT_EQ(canio_open_port(&port, 1), 0);
    EXPECT_STREQ(port.path, "\\\\.\\sxpcie0a.init");
    CarddrvDeviceState st;
    ASSERT_EQ(carddrv_device_state("sxpcie0a.init", &st), 0);
    EXPECT_EQ(st.initAccess, 1u);
    // The test's own handle is given up first, so the refusal below comes from the hold alone.
    canio_close_port(&port);

    ASSERT_EQ(carddrv_hold("sxpcie0a.init"), 0);
    // Drops the successful open from the log, so the count below covers only the refused one.
    carddrv_log_clear();
    EXPECT_EQ(canio_open_port(&port, 1), -1);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(port.handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(opensLogged(), 1u) << "no instance search with init access";
}

TEST_F(CanioPortTest, MissingChannelLeavesFileNotFound)
{
    strcpy(port.name, "sxpcie0z");
    for (int init : {0, 1}) {
        EXPECT_EQ(canio_open_port(&port, init), -1);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(port.handle, INVALID_HANDLE_VALUE);
    }
}

TEST_F(CanioPortTest, PathThatDoesNotFitIsNotOpenedCut)
{
    // "\\.\" + 59 characters + ".init" is 68 characters: a cut path could name another device.
    std::string name(59, 'n');
    // The channel name itself fits its field; only the complete path is too long.
    strcpy(port.name, name.c_str());
    EXPECT_EQ(canio_open_port(&port, 1), -1);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(opensLogged(), 0u);
    // The path holds as much text as fits beside its terminator, while the empty open log shows
    // that this cut text never reached the driver.
    EXPECT_EQ(strlen(port.path), (size_t)CANIO_PORT_TEXT_SIZE - 1);
}

TEST_F(CanioPortTest, CloseReleasesTheDeviceAndIsHarmlessWhenClosed)
{
    ASSERT_EQ(canio_open_port(&port, 0), 0);
    EXPECT_EQ(carddrv_open_devices(), 1u);
    EXPECT_EQ(canio_close_port(&port), 0);
    EXPECT_EQ(port.handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(carddrv_open_devices(), 0u);
    carddrv_log_clear();
    EXPECT_EQ(canio_close_port(&port), 0);
    // Here the handle is null rather than INVALID_HANDLE_VALUE; closing must accept both as closed
    // and do nothing.
    CanioPort zeroed;
    memset(&zeroed, 0, sizeof zeroed);
    EXPECT_EQ(canio_close_port(&zeroed), 0);
    EXPECT_EQ(carddrv_log_count(), 0u) << "nothing to close, nothing done";
}

class CanioInfoTest : public CanioPortTest {
  protected:
    void SetUp() override
    {
        CanioPortTest::SetUp();
        ASSERT_EQ(canio_open_port(&port, 0), 0);
        carddrv_log_clear();
        sxplat_debug_clear();
    }
    // Steps through the logged control requests and remembers the index of the latest. Without one
    // it returns a zeroed entry, so a check of the code fails instead of reading leftover memory.
    CarddrvLogEntry lastControl()
    {
        CarddrvLogEntry e;
        memset(&e, 0, sizeof e);
        long at = -1;
        for (long i = carddrv_log_find(CARDDRV_OP_CONTROL, 0, 0); i >= 0;
             i = carddrv_log_find(CARDDRV_OP_CONTROL, 0, (size_t)i + 1)) {
            at = i;
        }
        if (at >= 0) {
            carddrv_log_get((size_t)at, &e);
        }
        return e;
    }
};

TEST_F(CanioInfoTest, CardInfoIsOneRequestWithTheZeroedRecordBothWays)
{
    CardInfo info;
    memset(&info, 0, sizeof info);
    ASSERT_NE(get_card_info(port.handle, &info), 0);
    CarddrvLogEntry e = lastControl();
    EXPECT_EQ(e.code, 0x8000209Cu);
    EXPECT_EQ(e.inLen, 376u);
    EXPECT_EQ(e.outLen, 376u);
    EXPECT_FALSE(e.inNull);
    // Compares the full 376 bytes sent, which shows that the record goes out as input just as the
    // caller zeroed it.
    EXPECT_EQ(std::string(376, '\0'), std::string((const char *)e.in, 376));
    // The byte count comes from the log, so the debug text is checked against what the driver
    // really returned.
    EXPECT_EQ(debugText(), "get_card_info() -> 1, " + std::to_string(e.returned) + "\n");

    CarddrvCardConfig cfg;
    carddrv_card_config_default(&cfg);
    EXPECT_STREQ(info.cardName, CARDDRV_DEFAULT_CARD_NAME);
    EXPECT_EQ(info.hwType, cfg.hwType);
    EXPECT_EQ(info.channelCount, 2u);
    EXPECT_EQ(info.cardNumber, cfg.cardNumber);
    EXPECT_EQ(info.serialNumber, cfg.serial);
    EXPECT_EQ(info.maxBitrate, cfg.maxBitrate);
    EXPECT_EQ(info.cardCapabilities, cfg.capabilities);
    EXPECT_EQ(info.driverVersionMajor, 5u);
    EXPECT_EQ(info.driverVersionMinor, 51u);
    EXPECT_EQ(info.cardVersionBuild, 180u);
}

TEST_F(CanioInfoTest, ChannelInfoCarriesTheChannelFields)
{
    ChannelInfo info;
    memset(&info, 0, sizeof info);
    strcpy(port.name, "sxpcie0b");
    // SetUp opened sxpcie0a; closing it before the next open keeps its handle from being lost.
    canio_close_port(&port);
    ASSERT_EQ(canio_open_port(&port, 0), 0);
    carddrv_log_clear();
    sxplat_debug_clear();
    ASSERT_NE(get_channel_info(port.handle, &info), 0);
    CarddrvLogEntry e = lastControl();
    EXPECT_EQ(e.code, 0x800020A0u);
    EXPECT_EQ(e.inLen, 320u);
    EXPECT_EQ(e.outLen, 320u);
    EXPECT_EQ(debugText(), "get_channel_info() -> 1, " + std::to_string(e.returned) + "\n");
    // Channel letters count from zero: a is 0 and b is 1.
    EXPECT_EQ(info.hwChannel, 1u);
    EXPECT_EQ(info.capabilities, CARDDRV_DEFAULT_CHANNEL_CAPS);
    EXPECT_STREQ(info.text, "Channel 1");
}

TEST_F(CanioInfoTest, FailedRequestGivesZeroAndLeavesTheError)
{
    // A null device name ties the rule to no particular device, so it also meets the request on
    // this port.
    ASSERT_GE(carddrv_fail_control(nullptr, TRNX_IOCTL_GET_CARD_INFO, 0, ERROR_NOT_READY), 0);
    ASSERT_GE(carddrv_fail_control(nullptr, TRNX_IOCTL_GET_CHANNEL_INFO, 0, ERROR_NOT_READY), 0);
    CardInfo card;
    memset(&card, 0, sizeof card);
    EXPECT_EQ(get_card_info(port.handle, &card), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_READY);
    ChannelInfo channel;
    memset(&channel, 0, sizeof channel);
    EXPECT_EQ(get_channel_info(port.handle, &channel), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_READY);
    // Position 0 means the text starts with this prefix; the byte count after a failure is left
    // open.
    EXPECT_EQ(debugText().find("get_card_info() -> 0, "), 0u);
}

TEST_F(CanioInfoTest, UnterminatedCardNameAndShortReplyAreSafe)
{
    char name[32];
    // Fills all 32 bytes and leaves no terminator. The name must come back as 31 characters, the
    // last byte being the terminator.
    memset(name, 'N', sizeof name);
    ASSERT_EQ(carddrv_card_set_info("sxpcie", 0, 0, name, sizeof name), 0);
    CardInfo info;
    memset(&info, 0, sizeof info);
    ASSERT_NE(get_card_info(port.handle, &info), 0);
    EXPECT_EQ(std::string(info.cardName), std::string(31, 'N'));

    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_CONTROL;
    rule.code = TRNX_IOCTL_GET_CARD_INFO;
    // The driver now fills only the first 100 of the 376 bytes. The hardware type lies inside that
    // part; the bitrate and driver version lie beyond it and keep what the caller put there.
    rule.replyLimit = 100;
    ASSERT_GE(carddrv_rule_add(&rule), 0);
    // Without this the fields of the full reply above would remain and hide the short one.
    memset(&info, 0, sizeof info);
    ASSERT_NE(get_card_info(port.handle, &info), 0);
    EXPECT_EQ(info.hwType, CARDDRV_DEFAULT_HW_TYPE) << "within the reply";
    EXPECT_EQ(info.serialNumber, 0u);
    EXPECT_EQ(info.maxBitrate, 0u) << "past the reply the zeroed record stays zero";
    EXPECT_EQ(info.driverVersionMajor, 0u);
}

} // namespace
