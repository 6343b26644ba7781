/* canifOpenInternal: what each flag does and each way an open is refused. */
#include <unistd.h>

#include "open_fixture.h"

namespace {

// Capability sets are in the driver's form, as installCard hands them to the simulated card. The
// open checks them before it asks the driver for a mode, so a test can lack the capability or have
// it and still be turned down.
constexpr uint32_t kDefaultCaps = CARDDRV_DEFAULT_CHANNEL_CAPS; /* bit 0, CAN FD, CAN FD non-ISO */
constexpr uint32_t kWithLin = kDefaultCaps | kDrvCapLin;
// Bit n lets the simulated driver accept open mode n: 0xF permits modes 0 to 3, 0x7 stops at mode
// 2, and the 0x1 in FdRefusedByDriver leaves only plain CAN.
constexpr uint32_t kModesAll = 0xF;     /* CAN, CAN FD, CAN FD non-ISO, LIN */
constexpr uint32_t kModesDefault = 0x7; /* LIN refused */

/* The driver's own events a handle hands over at open: all but the plain receive event,
 * which bus on registers. */
constexpr uint32_t kEventsAfterOpen = (1u << CARDDRV_EVENT_COUNT) - 1 - (1u << CARDDRV_EVENT_RX);

// One row of the flag table: the card and driver set up before the open, the flags passed, and
// what must come out. In a row with a negative result, driverMode, modeFlags and maxDataLength are
// not compared, since the test returns before it reaches them.
struct OpenCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and consist
    // of characters GoogleTest accepts in a name.
    const char *name;
    uint32_t driverCaps;
    uint32_t openModes;
    uint32_t flags;
    int32_t result;      /* 0: opens as handle 0 */
    uint32_t driverMode; /* open mode the driver accepted */
    uint32_t modeFlags;
    uint32_t maxDataLength;
    const char *logLine; /* must be in the debug output; nullptr: nothing beyond the first line */
};

// Driver mode and record flags are worked out separately. FdAndLinTakesLin shows it: LIN wins the
// driver mode (3), yet the FD flag still sets 0x100 and raises the data length from 8 to 64. Flags
// also add up in the record, as 0x40 and 0x100 give 0x140 in LargeDlcWithFd.
const OpenCase kCases[] = {
    {"SharedCan", kDefaultCaps, kModesDefault, 0, 0, 0, 0, 8, "Channel 0 (sxpcie0a) is free, flags=0x0\n"},
    {"Exclusive", kDefaultCaps, kModesDefault, canOPEN_EXCLUSIVE, 0, 0, 0, 8,
     "Channel 0 (sxpcie0a) is free, flags=0x8\n"},
    {"Flag0x4", kDefaultCaps, kModesDefault, 0x4, canERR_PARAM, 0, 0, 0, nullptr},
    {"Flag0x2000", kDefaultCaps, kModesDefault, 0x2000, canERR_PARAM, 0, 0, 0, nullptr},
    {"FlagBit31WithValidOnes", kDefaultCaps, kModesDefault, 0x80000000u | canOPEN_FD, canERR_PARAM, 0, 0, 0,
     nullptr},
    {"CanFd", kDefaultCaps, kModesDefault, canOPEN_FD, 0, 1, 0x100, 64, nullptr},
    {"CanFdNonIso", kDefaultCaps, kModesDefault, canOPEN_FD_NON_ISO, 0, 2, 0x100, 64, nullptr},
    {"LargeDlc", kDefaultCaps, kModesDefault, canOPEN_LARGE_DLC, 0, 0, 0x40, 8, nullptr},
    {"LargeDlcWithFd", kDefaultCaps, kModesDefault, canOPEN_LARGE_DLC | canOPEN_FD, 0, 1, 0x140, 64, nullptr},
    {"Lin", kWithLin, kModesAll, canOPEN_LIN, 0, 3, 0, 8, nullptr},
    {"FdAndLinTakesLin", kWithLin, kModesAll, canOPEN_FD | canOPEN_LIN, 0, 3, 0x100, 64, nullptr},
    {"FdWithoutCapability", kDrvCapBit0, kModesDefault, canOPEN_FD, canERR_UNSUITABLE, 0, 0, 0,
     "The user wants CAN FD but the hardware doesn't support this.\n"},
    {"FdNonIsoWithoutCapability", kDrvCapBit0 | kDrvCapFd, kModesDefault, canOPEN_FD_NON_ISO, canERR_UNSUITABLE, 0,
     0, 0, "The user wants CAN FD Non-ISO but the hardware doesn't support this.\n"},
    {"LinWithoutCapability", kDefaultCaps, kModesAll, canOPEN_LIN, canERR_UNSUITABLE, 0, 0, 0,
     "The user wants LIN but the hardware doesn't support this.\n"},
    {"LinRefusedByDriver", kWithLin, kModesDefault, canOPEN_LIN, canERR_UNSUITABLE, 0, 0, 0,
     "Failed to set open_mode = 3.\n"},
    {"FdRefusedByDriver", kDefaultCaps, 0x1, canOPEN_FD, canERR_UNSUITABLE, 0, 0, 0,
     "Failed to set open_mode = 1.\n"},
    {"RequireBit0Missing", kDrvCapFd, kModesDefault, canOPEN_REQUIRE_CAP_BIT0, canERR_UNSUITABLE, 0, 0, 0, nullptr},
    {"RequireBit0Present", kDefaultCaps, kModesDefault, canOPEN_REQUIRE_CAP_BIT0, 0, 0, 0, 8, nullptr},
    {"VirtualWithoutFlag", kDefaultCaps | kDrvCapVirtual, kModesDefault, 0, canERR_UNSUITABLE, 0, 0, 0, nullptr},
    {"VirtualAllowed", kDefaultCaps | kDrvCapVirtual, kModesDefault, canOPEN_ALLOW_VIRTUAL, 0, 0, 0, 8, nullptr},
    {"AllowVirtualOnRealChannel", kDefaultCaps, kModesDefault, canOPEN_ALLOW_VIRTUAL, 0, 0, 0, 8, nullptr},
};

class OpenFlags : public OpenTest, public ::testing::WithParamInterface<OpenCase> {};

// Runs each row on a freshly installed card. A refused open is checked for leftovers; a successful
// one is compared from three sides, the handle record, the driver's channel state and the driver's
// device state, and is then closed.
TEST_P(OpenFlags, OpensOrRefusesAsTheFlagsAsk)
{
    const OpenCase &c = GetParam();
    installCard(c.driverCaps);
    // Must follow installCard, which resets the simulated driver and adds a new card.
    ASSERT_EQ(0, carddrv_channel_set_open_modes(kBase, 0, 0, c.openModes));
    // The log is compared as a whole for canERR_PARAM, so it may hold only what the open itself
    // writes.
    sxplat_debug_clear();

    // 0x5150 is an arbitrary host handle, chosen to be recognisable when it is read back from the
    // record below.
    int32_t handle = canifOpenInternal(0, 0x5150, 0, c.flags);
    ASSERT_EQ(c.result, handle);
    std::string log = debugText();
    // A null logLine only skips this search. The log may still hold more than its first line, as
    // it does after a successful open.
    if (c.logLine) {
        EXPECT_NE(std::string::npos, log.find(c.logLine)) << log;
    }
    // Unknown flag bits are rejected before a channel is tried, so the entry line is the whole
    // log, even when valid flags accompany them.
    if (c.result == canERR_PARAM) {
        EXPECT_EQ("canifOpenInternal\n", log);
    }

    // An open takes the lowest free record, so record 0 is the one a refused open would have
    // touched. It must look unused again, with no device handle and no receive buffer, whether the
    // refusal came early or after the device was opened.
    if (c.result < 0) {
        const HandleRecord &rec = handleTable[0];
        EXPECT_EQ(0u, rec.inUse);
        EXPECT_EQ(INVALID_HANDLE_VALUE, rec.fileHandle);
        EXPECT_EQ(nullptr, rec.rasomBuffer);
        expectNothingLeft();
        return;
    }

    const HandleRecord &rec = handleTable[handle];
    EXPECT_EQ(1u, rec.inUse);
    EXPECT_EQ(c.modeFlags, rec.modeFlags);
    EXPECT_EQ(c.maxDataLength, rec.maxDataLength);
    EXPECT_EQ(1u, rec.chipState);
    EXPECT_EQ(4u, rec.busOutputControl);
    EXPECT_EQ(1000u, rec.timerScale);
    EXPECT_EQ(10u, rec.driverTickUs);
    // The ring capacity in the record and the queue size requested from the driver are the same
    // number; rxQueueSize below checks the driver's side.
    EXPECT_EQ(20480u, rec.rasomCapacity);
    EXPECT_NE(nullptr, rec.rasomBuffer);
    EXPECT_EQ(0u, rec.rasomRead);
    EXPECT_EQ(0u, rec.rasomWrite);
    EXPECT_EQ(0x5150u, rec.hostHandle);
    EXPECT_EQ(0u, rec.state);
    EXPECT_EQ(0u, rec.reportAccessErrors);
    // Capabilities and hardware type come from the enumerated channel list, in API form, not from
    // the driver-form bits of the row.
    EXPECT_EQ(channelList.entry[0].capabilities, rec.capabilities);
    EXPECT_EQ(channelList.entry[0].hwType, rec.hwType);
    EXPECT_EQ(0u, rec.hwChannel);
    EXPECT_STREQ("sxpcie0a", rec.deviceName);
    EXPECT_NE(nullptr, rec.mutex);
    EXPECT_NE(nullptr, rec.rxEvent);
    EXPECT_EQ(nullptr, rec.callback);
    EXPECT_EQ(0u, rec.notifyFlags);
    EXPECT_EQ(0u, rec.callbackFlags);
    // The notification thread runs from the open on, although no callback or notify flag is set
    // yet. That accounts for exactly one more live thread.
    EXPECT_EQ(1u, rec.signalRunning);
    EXPECT_EQ(threadsAtStart + 1, sxplat_live_threads());

    // Read from the driver rather than the record, to prove that the mode really reached the
    // channel.
    EXPECT_EQ(c.driverMode, channelState(0).openMode);
    CarddrvDeviceState dev = deviceState("sxpcie0a.init");
    EXPECT_EQ(1u, dev.initAccess);
    EXPECT_EQ(20480u, dev.rxQueueSize);
    EXPECT_EQ(0u, dev.channelIndex);
    EXPECT_EQ(1u, dev.txAck);
    EXPECT_EQ(0u, dev.txEcho);
    EXPECT_EQ(kEventsAfterOpen, dev.eventsSet);
    char clientName[80];
    // The name carries the requested channel in decimal and the process id in hexadecimal, so it
    // has to be built at run time.
    snprintf(clientName, sizeof clientName, "BUSKIT32.0.%x.0", (unsigned)getpid());
    EXPECT_STREQ(clientName, dev.clientName);

    EXPECT_EQ(0, canifClose(handle));
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenFlags, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OpenCase> &info) { return info.param.name; });

// Holding the init device makes the first attempt fail. A plain open then falls back to a numbered
// instance, here sxpcie0a.2, and works without init access.
TEST_F(OpenTest, TheDeviceOpenIsRetriedWithoutInitAccessUnlessTheFlagsForbidIt)
{
    ASSERT_EQ(0, carddrv_hold("sxpcie0a.init"));
    int32_t handle = canifOpenInternal(0, 0, 0, 0);
    ASSERT_EQ(0, handle);
    EXPECT_TRUE(debugHas("Trying init access.\nFailed opening with init access - trying without.\n"));
    CarddrvDeviceState dev = deviceState("sxpcie0a.2");
    EXPECT_EQ(0u, dev.initAccess);
    EXPECT_EQ(2u, dev.instance);
    EXPECT_EQ(0, canifClose(handle));

    // Either flag alone forbids the fallback, so the same held device now ends in
    // canERR_ACCESS_DENIED and the retry message must be absent.
    for (uint32_t flags : {canOPEN_EXCLUSIVE, canOPEN_INIT_ACCESS_ONLY}) {
        sxplat_debug_clear();
        EXPECT_EQ(canERR_ACCESS_DENIED, canifOpenInternal(0, 0, 0, flags)) << flags;
        EXPECT_TRUE(debugHas("Failed opening with init access, sorry.\n")) << debugText();
        EXPECT_TRUE(debugHas("OpenPort failed, verr=112\n"));
        EXPECT_FALSE(debugHas("trying without"));
        expectNothingLeft();
    }
    EXPECT_EQ(0, carddrv_release("sxpcie0a.init"));
}

TEST_F(OpenTest, EveryInstanceTakenIsAccessDenied)
{
    ASSERT_EQ(0, carddrv_hold("sxpcie0a.init"));
    // Both ends of the range are included. With the init device held as well, the retry without
    // init access finds no instance to take.
    for (uint32_t i = CARDDRV_INSTANCE_FIRST; i <= CARDDRV_INSTANCE_LAST; i++) {
        ASSERT_EQ(0, carddrv_hold(("sxpcie0a." + std::to_string(i)).c_str()));
    }
    EXPECT_EQ(canERR_ACCESS_DENIED, canifOpenInternal(0, 0, 0, 0));
    EXPECT_TRUE(debugHas("OpenPort failed, verr=112\n"));
    expectNothingLeft();
    /* The marker was given back: another channel, and this one once released, open. */
    EXPECT_EQ(0, carddrv_release("sxpcie0a.init"));
    // The numbered instances are still held, so this exclusive open can only succeed through the
    // released init device, and only if the refused open kept no claim on the channel.
    EXPECT_EQ(0, canifOpenInternal(0, 0, 0, canOPEN_EXCLUSIVE));
}

TEST_F(OpenTest, FailedDeviceOpensMapTheirSystemError)
{
    /* The card is unplugged after enumeration: the device is not there. */
    ASSERT_EQ(0, carddrv_card_remove(kBase, 0));
    // The channel list still holds the channel because nothing was enumerated again, so the open
    // passes the channel check and fails at the device itself.
    EXPECT_EQ(canERR_HARDWARE, canifOpenInternal(0, 0, 0, 0));
    EXPECT_TRUE(debugHas("OpenPort failed, verr=129\n"));
    expectNothingLeft();

    /* A driver that fails the open without saying why. */
    carddrv_install_default();
    sxplat_debug_clear();
    ASSERT_GE(carddrv_fail_open("sxpcie0a", 0, 0), 0);
    // A last error of 0 gives no reason, and the open reports it as a channel in use: verr=0
    // becomes canERR_CHANNEL_IN_USE, where verr=129 above became canERR_HARDWARE.
    EXPECT_EQ(canERR_CHANNEL_IN_USE, canifOpenInternal(0, 0, 0, 0));
    EXPECT_TRUE(debugHas("OpenPort failed, verr=0\n"));
    expectNothingLeft();
}

TEST_F(OpenTest, NoInitAccessTogetherWithInitAccessOnlyOpensNothing)
{
    for (uint32_t flags : {canOPEN_WITHOUT_INIT_ACCESS | canOPEN_EXCLUSIVE,
                           canOPEN_WITHOUT_INIT_ACCESS | canOPEN_INIT_ACCESS_ONLY}) {
        sxplat_debug_clear();
        // Emptied so that the search for an open operation below covers just the two attempts of
        // this round.
        carddrv_log_clear();
        /* Whatever the thread's last error was, the result is the same. */
        SetLastError(0);
        EXPECT_EQ(canERR_PARAM, canifOpenInternal(0, 0, 0, flags)) << flags;
        // A leftover access-denied error is the tempting one: if the open read it without having
        // tried a device, it would return canERR_ACCESS_DENIED instead of canERR_PARAM.
        SetLastError(ERROR_ACCESS_DENIED);
        EXPECT_EQ(canERR_PARAM, canifOpenInternal(0, 0, 0, flags)) << flags;
        EXPECT_TRUE(debugHas("Failed opening with init access, sorry.\n"));
        EXPECT_TRUE(debugHas("OpenPort failed, verr=101\n"));
        EXPECT_EQ(-1, carddrv_log_find(CARDDRV_OP_OPEN, 0, 0)) << "no device open was tried";
        expectNothingLeft();
    }
}

/* Without init access the open takes the mode the channel already has, as the driver tells. */
struct ReadModeCase {
    const char *name;
    int driverAnswer; /* 0 answers, 1 refuses with a status, 2 fails the request */
    // The mode the open must log and the channel must end up in.
    uint32_t mode;
};

class OpenModeRead : public OpenTest, public ::testing::WithParamInterface<ReadModeCase> {};

TEST_P(OpenModeRead, WithoutInitAccessTheDriversModeIsKept)
{
    const ReadModeCase &c = GetParam();
    // This handle stays open and occupies the init device and record 0, so the second open gets
    // handle 1 on sxpcie0a.2.
    int32_t first = canifOpenInternal(0, 0, 0, 0); /* the channel runs plain CAN */
    ASSERT_EQ(0, first);
    // The two failures differ in outcome. A refusal by status ends in mode 1, the mode canOPEN_FD
    // stands for in kCases, while a failed request ends in mode 0, the same as a normal answer
    // from this plain CAN channel.
    if (c.driverAnswer == 1) {
        ASSERT_EQ(0, carddrv_channel_force_status(kBase, 0, 0, CARDDRV_STATUS_OPEN_MODE_GET, 1));
    } else if (c.driverAnswer == 2) {
        ASSERT_GE(carddrv_fail_control("sxpcie0a.2", ZDEV_IOCTL_OPEN_MODE, 1, ERROR_GEN_FAILURE), 0);
    }
    sxplat_debug_clear();
    int32_t second = canifOpenInternal(0, 0, 0, canOPEN_WITHOUT_INIT_ACCESS | canOPEN_FD);
    ASSERT_EQ(1, second);
    char line[64];
    snprintf(line, sizeof line, "Setting open mode: %u for no init access", c.mode);
    EXPECT_TRUE(debugHas(line)) << debugText();
    EXPECT_FALSE(debugHas("Trying init access."));
    EXPECT_EQ(0u, deviceState("sxpcie0a.2").initAccess);
    EXPECT_EQ(c.mode, channelState(0).openMode);
    /* The handle itself follows its flags. */
    EXPECT_EQ((uint32_t)MODE_CAN_FD, handleTable[second].modeFlags);
    EXPECT_EQ(0, canifClose(second));
    EXPECT_EQ(0, canifClose(first));
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenModeRead,
                         ::testing::Values(ReadModeCase{"DriverAnswers", 0, 0}, ReadModeCase{"DriverRefuses", 1, 1},
                                           ReadModeCase{"RequestFails", 2, 0}),
                         [](const ::testing::TestParamInfo<ReadModeCase> &info) { return info.param.name; });

TEST_F(OpenTest, FirmwareCapabilitiesAreCopiedOrDefaultToNone)
{
    // Each byte is its index plus one, so none is zero and no two are equal. The first half starts
    // at 1 and the second at 33, which exposes swapped halves or a wrong offset. Only the first 64
    // of the 128 bytes are compared.
    uint8_t blob[128];
    for (size_t i = 0; i < sizeof blob; i++) {
        blob[i] = (uint8_t)(i + 1);
    }
    ASSERT_EQ(0, carddrv_channel_set_blob(kBase, 0, 0, CARDDRV_BLOB_FW_CAPS, blob, sizeof blob));
    int32_t handle = canifOpenInternal(0, 0, 0, 0);
    ASSERT_EQ(0, handle);
    EXPECT_EQ(0, memcmp(handleTable[handle].fwCaps1, blob, 32));
    EXPECT_EQ(0, memcmp(handleTable[handle].fwCaps2, blob + 32, 32));
    EXPECT_EQ(0, canifClose(handle));

    ASSERT_GE(carddrv_fail_control(nullptr, ZDEV_IOCTL_GET_FW_CAPABILITIES, 0, ERROR_INVALID_FUNCTION), 0);
    sxplat_debug_clear();
    // Takes record 0 again, which just held the non-zero bytes, so anything left over from the
    // earlier open would show in the comparison with zeros.
    handle = canifOpenInternal(0, 0, 0, 0);
    ASSERT_EQ(0, handle);
    EXPECT_TRUE(debugHas("Failed to read fw capabilities. Defaulting to none. \n"));
    const uint8_t zero[32] = {};
    EXPECT_EQ(0, memcmp(handleTable[handle].fwCaps1, zero, 32));
    EXPECT_EQ(0, memcmp(handleTable[handle].fwCaps2, zero, 32));
}

TEST_F(OpenTest, FailedSideRequestsDoNotStopTheOpen)
{
    // Each request fails on its own, with the rules cleared in between. A failed
    // ZDEV_IOCTL_OPEN_MODE request is tolerated too, unlike a mode the driver turns down, which
    // ends in canERR_UNSUITABLE in LinRefusedByDriver.
    for (uint32_t code : {TRNX_IOCTL_SET_RX_QUEUE_SIZE, TRNX_IOCTL_SET_CHANNEL_INDEX, TRNX_IOCTL_SET_CLIENT_NAME,
                          ZDEV_IOCTL_SET_EXT_NOTIFICATION_EVENT, ZDEV_IOCTL_SET_EXIT_EVENT,
                          TRNX_IOCTL_SET_CHANNEL_MODE, ZDEV_IOCTL_OPEN_MODE}) {
        carddrv_rules_clear();
        ASSERT_GE(carddrv_fail_control(nullptr, code, 0, ERROR_INVALID_FUNCTION), 0);
        int32_t handle = canifOpenInternal(0, 0, 0, 0);
        EXPECT_EQ(0, handle) << std::hex << code;
        // Closing in each round frees record 0, which the next round expects to get.
        EXPECT_EQ(0, canifClose(handle));
    }
    carddrv_rules_clear();
    expectNothingLeft();
}

TEST_F(OpenTest, ChannelArgumentsOutsideTheListAreRefused)
{
    // The channel count itself is the first index past the end: with the two default channels the
    // values are 2, 64 and 1000.
    for (int32_t channel : {(int32_t)channels, 64, 1000}) {
        sxplat_debug_clear();
        EXPECT_EQ(canERR_PARAM, canifOpenInternal(channel, 0, 0, 0)) << channel;
        EXPECT_EQ("canifOpenInternal\n", debugText());
    }
    /* No channel at all: a negative channel has nothing to take. */
    canifUnloadLibrary();
    carddrv_reset();
    start();
    ASSERT_EQ(0u, channels);
    EXPECT_EQ(canERR_PARAM, canifOpenInternal(-1, 0, 0, 0));
    EXPECT_EQ(canERR_PARAM, canifOpenInternal(0, 0, 0, 0));
}

TEST_F(OpenTest, ANegativeChannelTakesTheFirstChannelThatCanBeClaimed)
{
    // Three channels, so that after channel 0 is held there are two free ones and the test can
    // tell that the lower is chosen.
    installCard(kDefaultCaps, 3);
    int32_t holder = canifOpenInternal(0, 0, 0, canOPEN_EXCLUSIVE);
    ASSERT_EQ(0, holder);
    sxplat_debug_clear();
    int32_t handle = canifOpenInternal(-1, 0, 0, 0);
    ASSERT_EQ(1, handle);
    EXPECT_STREQ("sxpcie0b", handleTable[handle].deviceName);
    EXPECT_EQ(1u, handleTable[handle].hwChannel);
    EXPECT_TRUE(debugHas("Already open A, channel 0 (sxpcie0a), flags=0x0\n"));
    EXPECT_TRUE(debugHas("Channel 1 (sxpcie0b) is free, flags=0x0\n"));
    // This line belongs to an open that names its channel, as in the trace test below; the search
    // for a free channel does not write it.
    EXPECT_FALSE(debugHas("Trying chan="));
    char clientName[80];
    // The name shows the channel as requested, not as found: -1 printed as an unsigned 32-bit
    // number is 4294967295.
    snprintf(clientName, sizeof clientName, "BUSKIT32.4294967295.%x.1", (unsigned)getpid());
    EXPECT_STREQ(clientName, deviceState("sxpcie0b.init").clientName);

}

TEST_F(OpenTest, ANegativeChannelWithEveryChannelHeldIsInUse)
{
    ASSERT_EQ(0, canifOpenInternal(0, 0, 0, canOPEN_EXCLUSIVE));
    ASSERT_EQ(1, canifOpenInternal(1, 0, 0, canOPEN_EXCLUSIVE));
    // Counted after both channels are taken, so the comparison sees only what the refused open
    // might have left.
    size_t handles = sxplat_live_handles();
    EXPECT_EQ(canERR_CHANNEL_IN_USE, canifOpenInternal(-1, 0, 0, 0));
    EXPECT_EQ(handles, sxplat_live_handles());
}

TEST_F(OpenTest, TheTraceOfASuccessfulOpen)
{
    int32_t handle = canifOpenInternal(1, 0, 0, canOPEN_FD);
    ASSERT_EQ(0, handle);
    std::string log = debugText();
    // These pieces must appear in this order. The request results are cut off after "-> 1, "
    // because the rest of the line is not compared. The channel mode is set only after the
    // channel's critical section has been left.
    const char *steps[] = {"canifOpenInternal\n", "EnterChannelCritical\n", "Trying chan=1 flags=0x400\n",
                           "Channel 1 (sxpcie0b) is free, flags=0x400\n", "Trying init access.\n",
                           "set_rx_queue_size() -> 1, ", "set_channel_index() -> 1, ",
                           "set_exit_event() -> 1, ", "set_ext_notification_event() -> 1, ",
                           "LeaveChannelCritical\n", "set_channel_mode() -> 1, "};
    // Each search starts behind the previous match, so other lines may lie between the steps but a
    // step that comes too early counts as missing.
    size_t at = 0;
    for (const char *step : steps) {
        size_t found = log.find(step, at);
        ASSERT_NE(std::string::npos, found) << "missing or out of order: " << step << "\n" << log;
        at = found + strlen(step);
    }
}

TEST_F(OpenTest, OpenAfterShutdownIsNotInitialised)
{
    canifUnloadLibrary();
    // The list outlives the shutdown, so channel 0 is still in range and the refusal below comes
    // from the library's state, not from the channel argument.
    ASSERT_GT(channelList.count, 0u);
    EXPECT_EQ(canERR_NOT_INITIALISED, canifOpenInternal(0, 0, 0, 0));
}

TEST_F(OpenTest, OpenMultipleIsNotImplemented)
{
    // Different arguments give the same answer, and the log stays empty: unlike canifOpenInternal,
    // this call does not even write its name.
    EXPECT_EQ(canERR_NOT_IMPLEMENTED, canifOpenMultipleInternal(0, 0));
    EXPECT_EQ(canERR_NOT_IMPLEMENTED, canifOpenMultipleInternal(1, 2));
    EXPECT_EQ("", debugText());
}

} // namespace
