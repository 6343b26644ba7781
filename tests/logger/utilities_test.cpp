/* The device utilities through their exports: the records the card received, the values it
 * answered with, their refusals and argument checks; mode and identity belong to the device,
 * ping answers come after a round trip of card time; the supported-interface table. */
#include <functional>

#include "logger_fixture.h"

namespace {

constexpr uint32_t kBeep = 0x8000286Cu, kLeds = 0x80002860u, kSelfTest = 0x80002870u, kIdentity = 0x80002864u,
                   kIdentityEx = 0x800028F8u, kSetMode = 0x800028D8u, kGetMode = 0x800028DCu,
                   kPingRequest = 0x800028F0u, kPingLatest = 0x800028F4u, kUserParam = 0x800028CCu;

/* The one control request logged since the last clear: its code and the record it carried. */
struct Sent {
    uint32_t code;
    Bytes in;
};
// Unlike scrbLog it keeps every control request, whatever its code. A request with a null input
// gives an empty record.
std::vector<Sent> sent()
{
    std::vector<Sent> s;
    for (const CarddrvLogEntry &e : controlLog()) {
        s.push_back({e.code, Bytes(e.in, e.in + (e.inNull ? 0 : e.inLen))});
    }
    return s;
}

CarddrvDeviceServices services(uint32_t channel)
{
    CarddrvDeviceServices s;
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function returning
    // void.
    EXPECT_EQ(0, carddrv_channel_services(kLogger, 0, channel, &s));
    return s;
}

// Writes a whole block of services, so callers start from services() and change the fields they
// want; the others keep their values.
void setServices(uint32_t channel, const CarddrvDeviceServices &s)
{
    ASSERT_EQ(0, carddrv_channel_set_services(kLogger, 0, channel, &s));
}

// Holds a handle on each of two channels of one card, to tell what belongs to the device from what
// belongs to a channel. The base finds `channel` and opens the first handle, so its SetUp runs
// first; its TearDown unloads the library, so the second handle is closed before that.
class Utilities : public LoggerTest {
protected:
    void SetUp() override
    {
        LoggerTest::SetUp();
        second = openHandle(channel + 1);
        ASSERT_GE(second, 0);
        ASSERT_STREQ(channelList.entry[channel + 1].deviceName, "sxlogr0b");
        clearLogs();
    }
    void TearDown() override
    {
        canifClose(second);
        LoggerTest::TearDown();
    }
    int32_t second = -1; /* a handle on the logger's other channel */
};

// One row serves two tests: with a working device `record` and `check` apply, with a failing
// request `refused` and `refusedOut`. A new row has to fill both halves.
struct UtilityCase {
    const char *name;
    std::function<int32_t(int32_t, uint32_t *)> call; /* the outputs go to out[0], out[1] */
    uint32_t code;
    Bytes record;
    std::function<void(const uint32_t *, const CarddrvDeviceServices &)> check; /* after a success */
    int32_t refused;       /* the result when the request fails with ERROR_GEN_FAILURE */
    uint32_t refusedOut[2]; /* out[] then, from 0xEEEEEEEE */
};

// No row expects this value as an answer, so an output left alone is told from one set to 0.
const uint32_t kUntouched = 0xEEEEEEEEu;

// The order matters: the rows run one after another on the same installation, and the get-mode row
// expects the 5 that the set-mode row stored. The beep counter is 1 because its row runs once on a
// fresh device.
std::vector<UtilityCase> utilityCases()
{
    // The lambdas below capture a copy, since they are called after this function has returned.
    const uint8_t id[4] = {0x11, 0x22, 0x33, 0x44};
    // Identity bytes are packed with the first one lowest: 2 bytes make 0x2211, 3 make 0x332211.
    // The type 0 row passes a length of 8 and still sends 4 bytes, 0x44332211. After a refusal the
    // outputs differ by export: self test and both ping calls set theirs to 0, get mode leaves its
    // own untouched, and the identity calls report canOK.
    return {
        {"sxifBeep", [](int32_t h, uint32_t *) { return sxifBeep(h, 440, 100); }, kBeep, words({440, 100}, 40),
         [](const uint32_t *, const CarddrvDeviceServices &s) {
             EXPECT_EQ(s.beep[0], 440u);
             EXPECT_EQ(s.beep[1], 100u);
             EXPECT_EQ(s.beepCount, 1u);
         },
         canERR_HARDWARE, {kUntouched, kUntouched}},
        {"sxifFlashLeds", [](int32_t h, uint32_t *) { return sxifFlashLeds(h, 7, 500); }, kLeds, words({7, 500}, 8),
         [](const uint32_t *, const CarddrvDeviceServices &s) {
             EXPECT_EQ(s.ledAction, 7u);
             EXPECT_EQ(s.ledTimeout, 500u);
         },
         canERR_HARDWARE, {kUntouched, kUntouched}},
        // A failing self test is the device's result word; the library passes it on.
        {"sxifSelfTest", [](int32_t h, uint32_t *o) { return sxifSelfTest(h, &o[0]); }, kSelfTest, Bytes(4, 0),
         [](const uint32_t *o, const CarddrvDeviceServices &) { EXPECT_EQ(o[0], 0xE0010002u); }, canERR_HARDWARE,
         {0, kUntouched}},
        {"sxifAnnounceIdentity", [id](int32_t h, uint32_t *) { return sxifAnnounceIdentity(h, id, 2); }, kIdentity,
         words({0x2211}, 4),
         [](const uint32_t *, const CarddrvDeviceServices &s) {
             EXPECT_EQ(s.identity, 0x2211u);
             EXPECT_EQ(s.identityCount, 1u);
         },
         canOK, {kUntouched, kUntouched}},
        {"sxifAnnounceIdentityEx 0", [id](int32_t h, uint32_t *) { return sxifAnnounceIdentityEx(h, 0, id, 8); },
         kIdentity, words({0x44332211}, 4),
         [](const uint32_t *, const CarddrvDeviceServices &s) { EXPECT_EQ(s.identity, 0x44332211u); }, canOK,
         {kUntouched, kUntouched}},
        {"sxifAnnounceIdentityEx 1", [id](int32_t h, uint32_t *) { return sxifAnnounceIdentityEx(h, 1, id, 3); },
         kIdentityEx, words({0x332211}, 32),
         [](const uint32_t *, const CarddrvDeviceServices &s) {
             EXPECT_EQ(s.identityEx, 0x332211u);
             EXPECT_EQ(s.identityExCount, 1u);
         },
         canOK, {kUntouched, kUntouched}},
        {"sxifDeviceSetMode", [](int32_t h, uint32_t *) { return sxifDeviceSetMode(h, 5); }, kSetMode,
         words({5}, 32), [](const uint32_t *, const CarddrvDeviceServices &s) { EXPECT_EQ(s.deviceMode, 5u); },
         canERR_HARDWARE, {kUntouched, kUntouched}},
        {"sxifDeviceGetMode", [](int32_t h, uint32_t *o) { return sxifDeviceGetMode(h, &o[0]); }, kGetMode,
         Bytes(32, 0),
         [](const uint32_t *o, const CarddrvDeviceServices &) { EXPECT_EQ(o[0], 5u) << "as the case before set it"; },
         canERR_HARDWARE, {kUntouched, kUntouched}},
        {"sxifPingRequest", [](int32_t h, uint32_t *o) { return sxifPingRequest(h, &o[0]); }, kPingRequest,
         Bytes(8, 0), [](const uint32_t *o, const CarddrvDeviceServices &) { EXPECT_EQ(o[0], 1234u); },
         canERR_HARDWARE, {0, kUntouched}},
        {"sxifPingGetLatest", [](int32_t h, uint32_t *o) { return sxifPingGetLatest(h, &o[0], &o[1]); }, kPingLatest,
         Bytes(8, 0),
         [](const uint32_t *o, const CarddrvDeviceServices &) {
             EXPECT_EQ(o[0], 5u);
             EXPECT_EQ(o[1], 6u);
         },
         canERR_HARDWARE, {0, 0}},
        // Customer data: user 150, item 1, the caller's 4 bytes out and the device's 4 back.
        {"sxifReadDeviceCustomerData",
         [](int32_t h, uint32_t *o) {
             // The buffer is read as well as written: its bytes go out in the request, and they
             // are still there after a refusal, as refusedOut expects.
             o[0] = 0x0D0C0B0A;
             return sxifReadDeviceCustomerData(h, 150, 0, &o[0], 4);
         },
         kUserParam,
         [] {
             // Four words come first (user, item, 0, size), then the data from byte 16, in a
             // record of 144 bytes.
             Bytes b = words({150, 1, 0, 4, 0x0D0C0B0A}, 144);
             return b;
         }(),
         [](const uint32_t *o, const CarddrvDeviceServices &) {
             EXPECT_EQ(o[0], 0xA4A3A2A1u);
             EXPECT_EQ(o[1], kUntouched) << "at most size bytes";
         },
         canERR_NOT_IMPLEMENTED, {0x0D0C0B0A, kUntouched}},
    };
}

TEST_F(Utilities, EachSendsItsRecordAndGivesTheDevicesAnswer)
{
    CarddrvDeviceServices s = services(0);
    s.selfTestResult = 0xE0010002; // the self test fails
    // Not 5, so the get-mode row cannot pass on this starting value.
    s.deviceMode = 9;
    s.pingTime = 1234;
    s.pingLatest[0] = 5;
    s.pingLatest[1] = 6;
    const uint8_t param[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
    memcpy(s.userParam[150], param, 8);
    setServices(0, s);
    for (const UtilityCase &c : utilityCases()) {
        SCOPED_TRACE(c.name);
        uint32_t out[2] = {kUntouched, kUntouched};
        clearLogs();
        ASSERT_EQ(c.call(handle, out), canOK);
        std::vector<Sent> log = sent();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].code, c.code);
        EXPECT_EQ(log[0].in, c.record);
        // The services are read again after the call, since `s` is the state from before it.
        c.check(out, services(0));
    }
}

TEST_F(Utilities, RefusedRequests)
{
    for (const UtilityCase &c : utilityCases()) {
        SCOPED_TRACE(c.name);
        uint32_t out[2] = {kUntouched, kUntouched};
        int rule = carddrv_fail_control(kLoggerChannel, c.code, 0, ERROR_GEN_FAILURE);
        clearLogs();
        EXPECT_EQ(c.call(handle, out), c.refused);
        // Shows that the request went out and met the rule. Without this the canOK of the identity
        // rows could come from a call that sent nothing.
        EXPECT_EQ(carddrv_rule_hits(rule), 1u);
        // Two rows share kIdentity; a rule left in place would still be there when the second of
        // them adds its own.
        carddrv_rule_remove(rule);
        EXPECT_EQ(out[0], c.refusedOut[0]);
        EXPECT_EQ(out[1], c.refusedOut[1]);
        std::vector<Sent> log = sent();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].code, c.code);
    }
}

// Each refused call has one argument wrong and the rest good, so the refusal can be put down to
// that argument.
TEST_F(Utilities, ArgumentsRefusedBeforeAnyRequest)
{
    const uint8_t id[4] = {1, 2, 3, 4};
    uint8_t data[8];
    uint32_t *none = nullptr;
    EXPECT_EQ(sxifSelfTest(handle, none), canERR_PARAM);
    EXPECT_EQ(sxifDeviceGetMode(handle, none), canERR_PARAM);
    EXPECT_EQ(sxifAnnounceIdentity(handle, nullptr, 4), canERR_PARAM);
    EXPECT_EQ(sxifAnnounceIdentityEx(handle, 2, id, 4), canERR_PARAM);
    EXPECT_EQ(sxifAnnounceIdentityEx(handle, 1, nullptr, 1), canERR_PARAM);
    // 99 and 201 lie just outside the users 100 to 200. The argument after the user is accepted as
    // 0 and refused as 1, although the request itself carries item 1.
    EXPECT_EQ(sxifReadDeviceCustomerData(handle, 99, 0, data, 8), canERR_PARAM);
    EXPECT_EQ(sxifReadDeviceCustomerData(handle, 201, 0, data, 8), canERR_PARAM);
    EXPECT_EQ(sxifReadDeviceCustomerData(handle, 100, 1, data, 8), canERR_PARAM);
    EXPECT_EQ(sxifReadDeviceCustomerData(handle, 100, 0, nullptr, 8), canERR_PARAM) << "VErr 101";
    EXPECT_TRUE(controlLog().empty());

    // An identity of no bytes is 0, and value is not read.
    ASSERT_EQ(sxifAnnounceIdentity(handle, nullptr, 0), canOK);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].in, words({0}, 4));
    // The edges of the customer range ask for user 100 and 200, item 1.
    for (int32_t user : {100, 200}) {
        clearLogs();
        EXPECT_EQ(sxifReadDeviceCustomerData(handle, user, 0, data, 8), canOK);
        ASSERT_EQ(sent().size(), 1u);
        EXPECT_EQ(wordAt(sent()[0].in.data(), 0), (uint32_t)user);
        EXPECT_EQ(wordAt(sent()[0].in.data(), 4), 1u);
        EXPECT_EQ(wordAt(sent()[0].in.data(), 12), 8u);
    }
}

TEST_F(Utilities, TheDeviceRefusesCustomerData)
{
    CarddrvDeviceServices s = services(0);
    s.userParamStatus = 4; // no such parameter: VErr 101
    setServices(0, s);
    uint8_t data[8] = {};
    EXPECT_EQ(sxifReadDeviceCustomerData(handle, 120, 0, data, 8), canERR_PARAM);
    // Table A of the file requests would turn 7 into 204; customer data has a mapping of its own.
    s.userParamStatus = 7; // any other status: VErr 15
    setServices(0, s);
    EXPECT_EQ(sxifReadDeviceCustomerData(handle, 120, 0, data, 8), canERR_NOT_IMPLEMENTED);
}

TEST_F(Utilities, ModeAndIdentityAreTheDevicesWhicheverChannelAsks)
{
    ASSERT_EQ(canOK, sxifDeviceSetMode(handle, 3));
    uint32_t mode = 0;
    ASSERT_EQ(canOK, sxifDeviceGetMode(second, &mode));
    EXPECT_EQ(mode, 3u);
    EXPECT_EQ(debugText(), "sxifDeviceSetMode\n" +
                               fmt("hnd: 0x%x, canio_device_set_mode(3)\n",
                                   (unsigned)(uintptr_t)handleTable[handle].fileHandle) +
                               "sxifDeviceGetMode\n" +
                               fmt("hnd: 0x%x, canio_device_get_mode(), result: 3\n",
                                   (unsigned)(uintptr_t)handleTable[second].fileHandle));
    // AB is the low byte, which gives 0xCDAB. Announced on the second channel, it shows in the
    // services of both.
    const uint8_t id[4] = {0xAB, 0xCD, 0, 0};
    ASSERT_EQ(canOK, sxifAnnounceIdentity(second, id, 2));
    EXPECT_EQ(services(0).identity, 0xCDABu);
    EXPECT_EQ(services(1).identity, 0xCDABu);
    // Another card keeps its own.
    CarddrvDeviceServices d;
    ASSERT_EQ(0, carddrv_channel_services(CARDDRV_DEFAULT_DRIVER, 0, 0, &d));
    EXPECT_EQ(d.deviceMode, 0u);
    EXPECT_EQ(d.identityCount, 0u);
}

TEST_F(Utilities, PingAnswersComeAfterTheRoundTripOfCardTime)
{
    // With the clock frozen, card time moves by the advances below alone. A ping sent at 100000 is
    // due at 100500, and one sent at 100200 is due at 100700.
    ASSERT_EQ(0, carddrv_clock_freeze(kLogger, 0, 1));
    ASSERT_EQ(0, carddrv_clock_set(kLogger, 0, 100000));
    ASSERT_EQ(0, carddrv_ping_set_round_trip(kLogger, 0, 500));
    // The 9s must be overwritten, with 0 while nothing has come back.
    uint32_t t = 0, first = 9, roundTrip = 9;
    ASSERT_EQ(canOK, sxifPingGetLatest(handle, &first, &roundTrip));
    EXPECT_EQ(first, 0u) << "no ping answered yet";
    EXPECT_EQ(roundTrip, 0u);
    ASSERT_EQ(canOK, sxifPingRequest(handle, &t));
    EXPECT_EQ(t, 100000u);
    ASSERT_EQ(0, carddrv_clock_advance(kLogger, 0, 200));
    ASSERT_EQ(canOK, sxifPingRequest(second, nullptr)) << "a ping from the other channel, time not wanted";
    EXPECT_EQ(carddrv_ping_pending(kLogger, 0), 2);
    ASSERT_EQ(0, carddrv_clock_advance(kLogger, 0, 299));
    ASSERT_EQ(canOK, sxifPingGetLatest(handle, &first, &roundTrip));
    EXPECT_EQ(first, 0u) << "499 ticks: not back yet";
    // Now 100500: the first ping is back and the second has 200 ticks to go.
    ASSERT_EQ(0, carddrv_clock_advance(kLogger, 0, 1));
    ASSERT_EQ(canOK, sxifPingGetLatest(handle, &first, nullptr));
    EXPECT_EQ(first, 100000u);
    ASSERT_EQ(0, carddrv_clock_advance(kLogger, 0, 200));
    // The time is 100700 and the question comes through the other channel. `first` holds the card
    // time at which the answered ping was sent, so 100200 and not 100700.
    ASSERT_EQ(canOK, sxifPingGetLatest(second, &first, &roundTrip));
    EXPECT_EQ(first, 100200u) << "the latest answer";
    EXPECT_EQ(roundTrip, 500u);
    EXPECT_EQ(carddrv_ping_pending(kLogger, 0), 0);
}

TEST_F(Utilities, EveryHandleExportChecksTheLibraryAndTheHandle)
{
    uint32_t w = 0;
    char name[13];
    const uint8_t id[4] = {};
    // The arguments besides the handle are valid, or canERR_PARAM could hide the result being
    // tested. Some lambdas refer to the locals above, which outlive the list.
    const std::vector<std::function<int32_t(int32_t)>> calls = {
        [](int32_t h) { return sxifBeep(h, 1, 2); },
        [&](int32_t h) { return sxifSelfTest(h, &w); },
        [](int32_t h) { return sxifFlashLeds(h, 1, 2); },
        [&](int32_t h) { return sxifAnnounceIdentity(h, id, 4); },
        [&](int32_t h) { return sxifAnnounceIdentityEx(h, 0, id, 4); },
        [](int32_t h) { return sxifDeviceSetMode(h, 1); },
        [&](int32_t h) { return sxifDeviceGetMode(h, &w); },
        [&](int32_t h) { return sxifPingRequest(h, &w); },
        [&](int32_t h) { return sxifPingGetLatest(h, &w, &w); },
        [&](int32_t h) { return sxifReadDeviceCustomerData(h, 100, 0, &w, 4); },
        [](int32_t h) { return sxifFileCopyToDevice(h, "/dev/null", "A.BIN"); },
        [](int32_t h) { return sxifFileCopyFromDevice(h, "A.BIN", "/dev/null"); },
        [](int32_t h) { return sxifFileDelete(h, "A.BIN"); },
        [](int32_t h) { return sxifFileDiskFormat(h); },
        [&](int32_t h) { return sxifFileGetCount(h, &w); },
        [&](int32_t h) { return sxifFileGetName(h, 0, name, 13); },
    };
    // Kept before the close, as an example of a number that was valid until just now.
    int32_t closed = second;
    ASSERT_EQ(canOK, canifClose(second));
    // Keeps TearDown from closing the same number again.
    second = -1;
    clearLogs();
    for (size_t i = 0; i < calls.size(); i++) {
        SCOPED_TRACE(i);
        for (int32_t h : {-1, 64, closed}) {
            EXPECT_EQ(calls[i](h), canERR_INVALID_HANDLE);
        }
    }
    EXPECT_TRUE(controlLog().empty());
    // Takes no handle and needs no library, so it stands outside the list and gives the same
    // answer in both states.
    EXPECT_EQ(sxifFileGetSystemData(1, 2, 3), canERR_NOT_IMPLEMENTED);
    canifClose(handle);
    // TearDown skips a negative handle, so the one closed here is not closed twice.
    handle = -1;
    canifUnloadLibrary();
    for (size_t i = 0; i < calls.size(); i++) {
        SCOPED_TRACE(i);
        // The answer tells of the library's state and is not canERR_INVALID_HANDLE: the library
        // check comes before the handle check.
        EXPECT_EQ(calls[i](0), canERR_NOT_INITIALISED);
    }
    EXPECT_EQ(sxifFileGetSystemData(0, 0, 0), canERR_NOT_IMPLEMENTED) << "also before the library starts";
}

// Runs without the fixture: the table is read with no card set up and no handle open.
TEST(SupportedInterfaces, TheTableByRow)
{
    // Rows are found by position, not by hardware code: 9 appears in rows 3, 4 and 13, and 42 in
    // rows 6 and 7.
    const uint32_t codes[31][2] = {{1, 7},  {2, 2},  {8, 6},  {9, 1},  {9, 1},  {40, 3}, {42, 3}, {42, 3},
                                   {48, 3}, {50, 8}, {52, 1}, {54, 3}, {56, 3}, {9, 5},  {58, 4}, {60, 3},
                                   {62, 3}, {64, 4}, {66, 5}, {68, 3}, {70, 9}, {72, 3}, {74, 3}, {76, 5},
                                   {78, 3}, {80, 3}, {82, 3}, {84, 3}, {86, 9}, {88, 3}, {90, 3}};
    for (int32_t i = 0; i < 31; i++) {
        SCOPED_TRACE(i);
        char name[32];
        memset(name, 0x55, sizeof name);
        uint32_t hw = 0, bus = 0;
        ASSERT_EQ(canOK, sxifGetSupportedInterfaceInfo(i, name, sizeof name, &hw, &bus));
        EXPECT_EQ(hw, codes[i][0]);
        EXPECT_EQ(bus, codes[i][1]);
        size_t n = strlen(name);
        EXPECT_GE(n, 5u);
        EXPECT_LE(n, 22u);
        // The 0x55 filling makes these zeros the call's own work: for "Virtual", 7 characters,
        // they are bytes 7 to 31.
        EXPECT_EQ(Bytes(name + n, name + sizeof name), Bytes(sizeof name - n, 0)) << "padded with NULs";
    }
    char name[32];
    ASSERT_EQ(canOK, sxifGetSupportedInterfaceInfo(0, name, sizeof name, nullptr, nullptr));
    EXPECT_STREQ(name, "Virtual");
}

TEST(SupportedInterfaces, CutNamesAndRowsPastTheTable)
{
    char name[8];
    memset(name, 0x55, sizeof name);
    uint32_t hw = 9, bus = 9;
    // Room for 4 bytes gives 3 letters and the terminator; the cut is not an error and both codes
    // still come back.
    ASSERT_EQ(canOK, sxifGetSupportedInterfaceInfo(0, name, 4, &hw, &bus));
    EXPECT_STREQ(name, "Vir");
    EXPECT_EQ((uint8_t)name[4], 0x55) << "nameLen bytes at most";
    EXPECT_EQ(hw, 1u);
    EXPECT_EQ(bus, 7u);
    memset(name, 0x55, sizeof name);
    ASSERT_EQ(canOK, sxifGetSupportedInterfaceInfo(1, name, 0, nullptr, nullptr));
    EXPECT_EQ((uint8_t)name[0], 0x55) << "nameLen 0 leaves the buffer";
    // 31 is the first row past the table, whose rows are 0 to 30.
    for (int32_t index : {31, -1, 1000}) {
        SCOPED_TRACE(index);
        // Set again on each pass, or the zeros of the pass before would be taken for new ones.
        hw = bus = 9;
        EXPECT_EQ(sxifGetSupportedInterfaceInfo(index, name, sizeof name, &hw, &bus), canERR_PARAM);
        EXPECT_EQ(hw, 0u);
        EXPECT_EQ(bus, 0u);
        EXPECT_EQ((uint8_t)name[0], 0x55);
    }
    // With nowhere to write, the bad row is still reported, and the null pointers do no harm.
    EXPECT_EQ(sxifGetSupportedInterfaceInfo(31, nullptr, 0, nullptr, nullptr), canERR_PARAM);
}

} // namespace
