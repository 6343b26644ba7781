// The channel requests: what each record does to the channel and what it answers.
#include "carddrv_fixture.h"

#include <functional>

using namespace cdt;

namespace {

// Sends control requests to one channel device and checks the reply, the error code and the state
// that the driver reports afterwards. Most requests are rows of a table: an optional hook prepares
// the channel, the record is sent and overwritten in place by any reply, and a second hook
// inspects the result. The tests after the table cover what rows cannot show well: short buffers,
// unknown codes, pseudo-random input, and answers that arrive later through ReadFile.
constexpr const char *kDev = "sxpcie0a.init";

// Builds the fixed 65-byte record, zero-filled behind the name. A name of 65 characters fills it
// completely and leaves no terminator, which one row uses on purpose; anything longer is cut.
std::vector<uint8_t> clientName(const std::string &name)
{
    std::vector<uint8_t> b(65, 0);
    std::memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 65));
    return b;
}

// The mode is at offset 0 and the operation at offset 4, where 1 sets and 2 reads. A refused mode
// still lets the request succeed and shows as a nonzero status at offset 12, whereas an unknown
// operation such as 3 fails the request itself.
std::vector<uint8_t> openMode(uint32_t mode, uint32_t op) { return words({mode, op}, 48); }

// Six nominal words start at offset 0, six data phase words at 24, the flag that the data phase is
// valid is at 48, and the status comes back at 52. The first word of a phase must equal 1 plus the
// next three: 1 + 5 + 8 + 2 = 16 is accepted, while 17 with the same parts answers status 1. Pass
// at most six words per phase.
std::vector<uint8_t> tq(std::initializer_list<uint32_t> nominal, std::initializer_list<uint32_t> data, uint32_t valid)
{
    std::vector<uint8_t> b(56, 0);
    size_t i = 0;
    for (uint32_t v : nominal)
        std::memcpy(&b[4 * i++], &v, 4);
    // Restarts at word 6, so the data phase lands at offset 24 even when the nominal list is short
    // or empty.
    i = 6;
    for (uint32_t v : data)
        std::memcpy(&b[4 * i++], &v, 4);
    std::memcpy(&b[48], &valid, 4);
    return b;
}

// One row of the table. The hooks may be null, and the runner skips them then.
struct Case {
    const char *what;
    uint32_t code;
    // Sent as input and also used as the output buffer. Rows that read something back fill it with
    // other values, so that a reply the driver failed to write would show.
    std::vector<uint8_t> record;
    DWORD error; // 0: succeeds
    // Pairs of byte offset and value. Leaving this empty on a row that succeeds claims that the
    // driver does not touch the buffer, and the runner checks that.
    std::vector<std::pair<size_t, uint32_t>> reply; // words expected in the reply
    // Runs on the open handle before the request, to bring the channel into the state that the row
    // needs.
    std::function<void(HANDLE)> before;
    // Runs after the request, while the handle is still open.
    std::function<void()> after;
};

// Queues n receive records with different second arguments, from 0x100 up. With three queued, the
// row that sets the queue size to 2 must end with two.
void injectFrames(int n)
{
    for (int i = 0; i < n; ++i) {
        std::vector<uint8_t> r = record(1, 0x100u + uint32_t(i));
        // A failed ASSERT leaves just this helper; the calling test goes on with the failure
        // recorded.
        ASSERT_EQ(1, carddrv_device_inject(kDev, r.data(), 1));
    }
}

// Rows that expect ERROR_BUSY use this, since bit timing and output mode cannot be changed while
// on the bus.
void goOnBus(HANDLE h) { ASSERT_TRUE(ioctl(h, ACTIVATE, nullptr, 0).ok); }

const std::vector<Case> &cases()
{
    // Built on the first call and kept for the life of the process. The rows hold no handle; a
    // hook gets the current one as its argument.
    static const std::vector<Case> kCases = {
        {"bitrate with sample point", SET_BITRATE, words({250000, 75}), 0, {}, nullptr,
         [] {
             CarddrvChannelState s = channelState();
             EXPECT_EQ(250000u, s.bitrate);
             // The request gives the sample point in percent, but the driver keeps segments, so
             // the percentage is worked out again and rounded to nearest by adding half the
             // quanta. With tseg1 11 and tseg2 4 there are 16 quanta, and (1200 + 8) / 16 gives
             // 75.
             uint32_t quanta = 1 + s.tseg1 + s.tseg2;
             EXPECT_EQ(75u, (100 * (1 + s.tseg1) + quanta / 2) / quanta);
         }},
        {"bitrate out of range", SET_BITRATE, words({2000000, 75}), ERROR_INVALID_PARAMETER, {}, nullptr, nullptr},
        {"bitrate with no sample point", SET_BITRATE, words({500000, 0}), ERROR_INVALID_PARAMETER, {}, nullptr, nullptr},
        {"bitrate while on bus", SET_BITRATE, words({250000, 75}), ERROR_BUSY, {}, goOnBus, nullptr},
        {"chip parameters", SET_CHIP_PARAM, words({500000, 13, 2, 1, 1, 0}), 0, {}, nullptr,
         [] {
             // The record's words are bitrate, tseg1, tseg2, sjw and samples, in that order, and
             // they must arrive unchanged.
             CarddrvChannelState s = channelState();
             EXPECT_EQ(500000u, s.bitrate);
             EXPECT_EQ(13u, s.tseg1);
             EXPECT_EQ(2u, s.tseg2);
             EXPECT_EQ(1u, s.sjw);
             EXPECT_EQ(1u, s.samples);
         }},
        {"chip parameters, 3 samples", SET_CHIP_PARAM, words({125000, 11, 4, 2, 3, 0}), 0, {}, nullptr,
         [] { EXPECT_EQ(3u, channelState().samples); }},
        {"chip parameters, 82C200 bitrate off by a fraction", SET_CHIP_PARAM, words({166666, 13, 2, 1, 1, 0}), 0, {},
         nullptr, [] { EXPECT_EQ(166666u, channelState().bitrate); }},
        {"chip parameters, sjw above tseg2", SET_CHIP_PARAM, words({500000, 13, 2, 3, 1, 0}),
         ERROR_INVALID_PARAMETER, {}, nullptr, nullptr},
        {"chip parameters, 2 samples", SET_CHIP_PARAM, words({500000, 13, 2, 1, 2, 0}), ERROR_INVALID_PARAMETER, {},
         nullptr, nullptr},
        {"chip parameters, prescaler out of range", SET_CHIP_PARAM, words({10000, 4, 2, 1, 1, 0}),
         ERROR_INVALID_PARAMETER, {}, nullptr, nullptr},
        {"chip parameters, zero bitrate", SET_CHIP_PARAM, words({0, 13, 2, 1, 1, 0}), ERROR_INVALID_PARAMETER, {},
         nullptr, nullptr},
        {"chip parameters while on bus", SET_CHIP_PARAM, words({500000, 13, 2, 1, 1, 0}), ERROR_BUSY, {}, goOnBus,
         nullptr},
        {"chip parameters read back", GET_CHIP_PARAM, std::vector<uint8_t>(24, 0xEE), 0,
         {{0, 500000}, {4, 11}, {8, 4}, {12, 1}, {16, 1}, {20, 0}}, nullptr, nullptr},
        {"data phase", SET_CHIP_PARAM_FD, words({4000000, 7, 2, 2, 0, 0}), 0, {}, nullptr,
         [] {
             // Same word order as the nominal record, but the values land in the separate data
             // phase fields.
             CarddrvChannelState s = channelState();
             EXPECT_EQ(4000000u, s.fdBitrate);
             EXPECT_EQ(7u, s.fdTseg1);
             EXPECT_EQ(2u, s.fdTseg2);
             EXPECT_EQ(2u, s.fdSjw);
         }},
        {"data phase above the controller", SET_CHIP_PARAM_FD, words({10000000, 3, 3, 1, 0, 0}),
         ERROR_INVALID_PARAMETER, {}, nullptr, nullptr},
        {"data phase on a classic channel", SET_CHIP_PARAM_FD, words({4000000, 7, 2, 2, 0, 0}),
         ERROR_INVALID_FUNCTION, {}, [](HANDLE) { carddrv_channel_set_info_u32(kDrv, 0, 0, 52, 0x89); }, nullptr},
        {"data phase read back", GET_CHIP_PARAM_FD, std::vector<uint8_t>(24, 0xEE), 0,
         {{0, 2000000}, {4, 15}, {8, 4}, {12, 4}, {16, 0}, {20, 0}}, nullptr, nullptr},
        {"time quanta, both phases", SET_BUS_PARAMS_TQ, tq({16, 5, 8, 2, 1, 10}, {20, 3, 12, 4, 4, 2}, 1), 0,
         {{52, 0}}, nullptr,
         [] {
             // The bitrate follows from an 80 MHz clock: 16 quanta times prescaler 10 is 160
             // clocks per bit, hence 500000. In the data phase 20 times 2 is 40 clocks, hence
             // 2000000.
             CarddrvChannelState s = channelState();
             EXPECT_EQ(500000u, s.bitrate);
             // The propagation and first phase segments are kept as one: 5 + 8 = 13.
             EXPECT_EQ(13u, s.tseg1);
             EXPECT_EQ(2000000u, s.fdBitrate);
             EXPECT_EQ(16u, s.tq[0]);
             EXPECT_EQ(5u, s.tq[1]);
             // Word 12, at offset 48, is the flag for the data phase, stored along with the raw
             // quanta.
             EXPECT_EQ(1u, s.tq[12]);
         }},
        {"time quanta that do not add up", SET_BUS_PARAMS_TQ, tq({17, 5, 8, 2, 1, 10}, {}, 0), 0, {{52, 1}}, nullptr,
         [] { EXPECT_EQ(500000u, channelState().bitrate); }},
        {"time quanta, data phase on a classic channel", SET_BUS_PARAMS_TQ,
         tq({16, 5, 8, 2, 1, 10}, {20, 3, 12, 4, 4, 2}, 1), 0, {{52, 1}},
         [](HANDLE) { carddrv_channel_set_info_u32(kDrv, 0, 0, 52, 0x89); }, nullptr},
        {"time quanta read back", GET_BUS_PARAMS_TQ, tq({}, {}, 1), 0,
         {{0, 16}, {4, 0}, {8, 11}, {12, 4}, {16, 1}, {20, 10}, {24, 20}, {28, 0}, {32, 15}, {36, 4}, {40, 4},
          {44, 2}, {48, 1}, {52, 0}},
         nullptr, nullptr},
        {"time quanta read back, data phase refused", GET_BUS_PARAMS_TQ, tq({}, {}, 1), 0, {{0, 16}, {52, 1}},
         [](HANDLE) { carddrv_channel_set_info_u32(kDrv, 0, 0, 52, 0x89); }, nullptr},
        {"bus parameter limits", GET_BUS_PARAM_LIMITS, std::vector<uint8_t>(20, 0), 0,
         {{0, 1000000}, {4, 8000000}, {8, 80000000}}, nullptr, nullptr},
        {"secondary sample point", SECONDARY_SAMPLE_POINT, words({70, 2}), 0, {{0, 70}, {4, 2}}, nullptr,
         [] { EXPECT_EQ(70u, channelState().samplePoint[0]); }},
        {"secondary sample point, query", SECONDARY_SAMPLE_POINT, words({0, 0}), 0, {{0, 65}},
         [](HANDLE h) {
             // Sets 65 first. The row then sends 0, which asks for the current value instead of
             // setting one, and must get 65 back.
             std::vector<uint8_t> b = words({65, 0});
             ASSERT_TRUE(ioctl(h, SECONDARY_SAMPLE_POINT, b).ok);
         },
         nullptr},
        {"secondary sample point above 100", SECONDARY_SAMPLE_POINT, words({101, 0}), ERROR_INVALID_PARAMETER, {},
         nullptr, nullptr},
        {"transceiver mode", SET_TRANSCEIVER_MODE, words({0, 5, 6}), 0, {}, nullptr,
         [] {
             // The stored modes come from the second and third words of the record, so index 0
             // here is the word at offset 4.
             EXPECT_EQ(5u, channelState().transceiverMode[0]);
             EXPECT_EQ(6u, channelState().transceiverMode[1]);
         }},
        {"transceiver mode read back", GET_TRANSCEIVER_MODE, words({9, 9, 9}), 0, {{0, 0}, {4, 7}, {8, 8}},
         [](HANDLE h) {
             // 7 and 8 differ from the 9s in the row's buffer, so values that were merely left
             // there cannot pass.
             std::vector<uint8_t> b = words({0, 7, 8});
             ASSERT_TRUE(ioctl(h, SET_TRANSCEIVER_MODE, b).ok);
         },
         nullptr},
        {"output mode", SET_OUTPUT_MODE, words({1}), 0, {}, nullptr, [] { EXPECT_EQ(1u, channelState().outputMode); }},
        {"output mode while on bus", SET_OUTPUT_MODE, words({1}), ERROR_BUSY, {}, goOnBus, nullptr},
        {"output mode read back", GET_OUTPUT_MODE, words({9}), 0, {{0, 0}}, nullptr, nullptr},
        {"acceptance, standard", SET_ACCEPTANCE, words({0x7F0, 0x120}), 0, {}, nullptr,
         [] {
             // The mask comes first in the record and the code second. Without bit 31 the pair
             // goes to the standard filter and the extended one keeps its 0 mask.
             CarddrvChannelState s = channelState();
             EXPECT_EQ(0x120u, s.stdCode);
             EXPECT_EQ(0x7F0u, s.stdMask);
             EXPECT_EQ(0u, s.extMask);
         }},
        {"acceptance, extended by the mask's bit 31", SET_ACCEPTANCE, words({0x80001FFFu, 0x100}), 0, {}, nullptr,
         [] {
             // The mask alone picks the extended filter, as the code here has no bit 31. The bit
             // stays in the stored mask.
             CarddrvChannelState s = channelState();
             EXPECT_EQ(0x100u, s.extCode);
             EXPECT_EQ(0x80001FFFu, s.extMask);
             EXPECT_EQ(0u, s.stdMask);
         }},
        {"acceptance reset, standard", RESET_ACC_STD, {}, 0, {},
         [](HANDLE h) {
             // Gives the standard filter a nonzero mask, so that the reset has something to clear.
             std::vector<uint8_t> b = words({0x7F0, 0x120});
             ASSERT_TRUE(ioctl(h, SET_ACCEPTANCE, b).ok);
         },
         [] {
             CarddrvChannelState s = channelState();
             EXPECT_EQ(0u, s.stdMask);
             // The two counters tell the reset requests apart, so mixing up their codes would be
             // noticed.
             EXPECT_EQ(1u, s.stdResets);
             EXPECT_EQ(0u, s.extResets);
         }},
        {"acceptance reset, extended", RESET_ACC_EXT, {}, 0, {}, nullptr,
         [] { EXPECT_EQ(1u, channelState().extResets); }},
        {"filter range", SET_FILTER_RANGE, words({0x100, 0x1FF}), 0, {}, nullptr,
         [] {
             CarddrvChannelState s = channelState();
             EXPECT_EQ(1u, s.rangeSet);
             EXPECT_EQ(0x100u, s.rangeLow);
             EXPECT_EQ(0x1FFu, s.rangeHigh);
         }},
        {"filter range cleared", CLEAR_FILTER_RANGE, words({0x100, 0x1FF}), 0, {},
         [](HANDLE h) {
             // The range set here differs from the one in the clearing record: clearing does not
             // depend on a match.
             std::vector<uint8_t> b = words({1, 2});
             ASSERT_TRUE(ioctl(h, SET_FILTER_RANGE, b).ok);
         },
         [] { EXPECT_EQ(0u, channelState().rangeSet); }},
        {"channel mode", SET_CHANNEL_MODE, words({1, 0}), 0, {}, nullptr,
         [] {
             EXPECT_EQ(1u, deviceState(kDev).txAck);
             EXPECT_EQ(0u, deviceState(kDev).txEcho);
         }},
        {"channel mode read back", GET_CHANNEL_MODE, words({9, 9}), 0, {{0, 0}, {4, 1}},
         [](HANDLE h) {
             // The opposite pattern to the row above, so swapped words would show in one of the
             // two.
             std::vector<uint8_t> b = words({0, 1});
             ASSERT_TRUE(ioctl(h, SET_CHANNEL_MODE, b).ok);
         },
         nullptr},
        {"receive mode", SET_RECEIVE_MODE, words({3, 4}), 0, {}, nullptr,
         [] {
             EXPECT_EQ(3u, deviceState(kDev).receiveMode[0]);
             EXPECT_EQ(4u, deviceState(kDev).receiveMode[1]);
         }},
        {"receive queue size", SET_RX_QUEUE_SIZE, words({20480}), 0, {}, nullptr,
         [] { EXPECT_EQ(20480u, deviceState(kDev).rxQueueSize); }},
        {"receive queue size keeps queued records", SET_RX_QUEUE_SIZE, words({2}), 0, {},
         [](HANDLE) { injectFrames(3); }, [] { EXPECT_EQ(2u, deviceState(kDev).rxQueued); }},
        {"receive queue size 0", SET_RX_QUEUE_SIZE, words({0}), ERROR_INVALID_PARAMETER, {}, nullptr, nullptr},
        {"receive queue size too large", SET_RX_QUEUE_SIZE, words({CARDDRV_RX_QUEUE_MAX + 1}),
         ERROR_INVALID_PARAMETER, {}, nullptr, nullptr},
        {"receive queue level", GET_RX_LEVEL, words({9}), 0, {{0, 3}}, [](HANDLE) { injectFrames(3); }, nullptr},
        {"receive queue flush", FLUSH_RX, {}, 0, {}, [](HANDLE) { injectFrames(3); },
         [] { EXPECT_EQ(0u, deviceState(kDev).rxQueued); }},
        {"transmit queue flush", FLUSH_TX, {}, 0, {},
         [](HANDLE h) {
             // Gives the flush a transmit record to work on; the whole 22-byte record is written.
             std::vector<uint8_t> r = record(10, 0x55);
             DWORD put = 0;
             ASSERT_TRUE(WriteFile(h, r.data(), 22, &put, nullptr));
         },
         [] {
             EXPECT_EQ(0u, channelState().txQueued);
             // An empty queue alone would not prove that the flush reached the channel, so its
             // counter is checked too.
             EXPECT_EQ(1u, channelState().txFlushes);
         }},
        {"queue lock", LOCK_QUEUE, {}, 0, {}, nullptr, [] { EXPECT_EQ(1u, deviceState(kDev).queueLocked); }},
        {"queue unlock", UNLOCK_QUEUE, {}, 0, {}, [](HANDLE h) { ASSERT_TRUE(ioctl(h, LOCK_QUEUE, nullptr, 0).ok); },
         [] { EXPECT_EQ(0u, deviceState(kDev).queueLocked); }},
        {"channel index", SET_CHANNEL_INDEX, words({3}), 0, {}, nullptr,
         [] { EXPECT_EQ(3u, deviceState(kDev).channelIndex); }},
        {"client name", SET_CLIENT_NAME, clientName("BUSKIT32.0.1a2b.0"), 0, {}, nullptr,
         [] { EXPECT_STREQ("BUSKIT32.0.1a2b.0", deviceState(kDev).clientName); }},
        {"client name without its terminator", SET_CLIENT_NAME, clientName(std::string(65, 'c')), 0, {}, nullptr,
         [] { EXPECT_EQ(std::string(64, 'c'), deviceState(kDev).clientName); }},
        {"timer rate", SET_TIMER_RATE, words({1000}), 0, {}, nullptr, [] { EXPECT_EQ(1000u, channelState().timerRate); }},
        {"bus on", ACTIVATE, {}, 0, {}, nullptr,
         [] {
             EXPECT_EQ(1u, deviceState(kDev).onBus);
             // The device has its own flag while the channel counts the devices that are on the
             // bus.
             EXPECT_EQ(1u, channelState().devicesOnBus);
         }},
        {"bus off", DEACTIVATE, {}, 0, {}, goOnBus, [] { EXPECT_EQ(0u, deviceState(kDev).onBus); }},
        {"bus off when off", DEACTIVATE, {}, 0, {}, nullptr, nullptr},
        {"clock frequency", GET_CLOCK_FREQ, std::vector<uint8_t>(20, 0xEE), 0,
         {{0, 80}, {4, 80}, {8, 80}, {12, 0}, {16, 0}}, nullptr, nullptr},
        {"firmware capabilities", GET_FW_CAPABILITIES, std::vector<uint8_t>(128, 0xEE), 0,
         {{0, 1}, {4, 0}, {32, 1}, {64, 0}, {124, 0}}, nullptr, nullptr},
        {"transceiver information", GET_TRANSCEIVER_INFO, std::vector<uint8_t>(32, 0xEE), 0, {{0, 0x16}, {4, 2}},
         [](HANDLE) {
             // Supplies the first 8 bytes of the 32-byte reply, and the row checks just these two
             // words.
             std::vector<uint8_t> b = words({0x16, 2});
             ASSERT_EQ(0, carddrv_channel_set_blob(kDrv, 0, 0, CARDDRV_BLOB_TRANSCEIVER_INFO, b.data(), 8));
         },
         nullptr},
        {"open mode CAN FD", OPEN_MODE, openMode(1, 1), 0, {{0, 1}, {4, 1}, {12, 0}}, nullptr,
         [] { EXPECT_EQ(1u, channelState().openMode); }},
        {"open mode LIN refused", OPEN_MODE, openMode(3, 1), 0, {{12, 1}}, nullptr,
         [] { EXPECT_EQ(0u, channelState().openMode); }},
        {"open mode above LIN refused", OPEN_MODE, openMode(4, 1), 0, {{12, 1}}, nullptr, nullptr},
        {"open mode CAN FD refused by the channel's rule", OPEN_MODE, openMode(1, 1), 0, {{12, 1}},
         [](HANDLE) { carddrv_channel_set_open_modes(kDrv, 0, 0, 0x1); }, nullptr},
        {"open mode read", OPEN_MODE, openMode(0, 2), 0, {{0, 2}, {12, 0}},
         [](HANDLE h) {
             // Sets mode 2 beforehand. The reading record carries mode 0, so the 2 in the reply
             // must come from the channel.
             std::vector<uint8_t> b = openMode(2, 1);
             ASSERT_TRUE(ioctl(h, OPEN_MODE, b).ok);
         },
         nullptr},
        {"open mode, forced status on set", OPEN_MODE, openMode(1, 1), 0, {{12, 7}},
         [](HANDLE) { carddrv_channel_force_status(kDrv, 0, 0, CARDDRV_STATUS_OPEN_MODE_SET, 7); },
         [] { EXPECT_EQ(0u, channelState().openMode); }},
        {"open mode, forced status on get", OPEN_MODE, openMode(0, 2), 0, {{12, 5}},
         [](HANDLE) { carddrv_channel_force_status(kDrv, 0, 0, CARDDRV_STATUS_OPEN_MODE_GET, 5); }, nullptr},
        {"open mode, unknown operation", OPEN_MODE, openMode(0, 3), ERROR_INVALID_PARAMETER, {}, nullptr, nullptr},
        {"time quanta, forced status", SET_BUS_PARAMS_TQ, tq({16, 5, 8, 2, 1, 10}, {}, 0), 0, {{52, 9}},
         [](HANDLE) { carddrv_channel_force_status(kDrv, 0, 0, CARDDRV_STATUS_TQ_SET, 9); },
         [] { EXPECT_EQ(0u, channelState().tq[1]); }},
    };
    return kCases;
}

} // namespace

TEST_F(CarddrvTest, ChannelRequestsTable)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        // Starts each row from a fresh installation. Otherwise forced statuses, changed channel
        // information or a channel left on the bus would carry over into the next row.
        carddrv_install_default();
        HANDLE h = openDev(kDev);
        // A failed open ends the whole table, as the remaining steps need the handle.
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        if (c.before)
            c.before(h);
        // A copy, because the reply overwrites the buffer while the original is needed for the
        // comparison below.
        std::vector<uint8_t> buf = c.record;
        Result r = ioctl(h, c.code, buf);
        EXPECT_EQ(c.error == 0, r.ok);
        EXPECT_EQ(c.error, r.error);
        for (auto &w : c.reply)
            EXPECT_EQ(w.second, word(buf, w.first)) << "reply offset " << w.first;
        // Covers successful rows that list no reply. A new row for a reading request has to list
        // at least one word, or it fails here.
        if (c.error == 0 && c.reply.empty()) {
            EXPECT_EQ(c.record, buf) << "a request without a reply leaves the buffer alone";
        }
        if (c.after)
            c.after();
        CloseHandle(h);
    }
}

namespace {

// The record length of one request, for the checks on buffers that are too short.
struct Sized {
    uint32_t code;
    uint32_t size; // the record's length; the request needs at least this much
    bool reply;    // the driver writes a reply into the record
};

// Requests that take a record. A setter can be marked as replying too, since some return a status
// or the resulting values in the same record. A request left out of this table gets no length
// check.
const Sized kSized[] = {
    {SET_BITRATE, 8, false},          {SET_CHIP_PARAM, 24, false},      {GET_CHIP_PARAM, 24, true},
    {SET_ACCEPTANCE, 8, false},       {GET_CLOCK_OFFSET, 8, true},      {SET_CLOCK_OFFSET, 8, false},
    {SET_TRANSCEIVER_MODE, 12, false}, {GET_TRANSCEIVER_MODE, 12, true}, {SET_TIMER_RATE, 4, false},
    {SET_RX_QUEUE_SIZE, 4, false},    {GET_RX_LEVEL, 4, true},          {SET_NOTIFICATION_EVENT, 8, false},
    {SET_CHANNEL_INDEX, 4, false},    {SET_CLIENT_NAME, 65, false},     {GET_CARD_INFO, 376, true},
    {GET_CHANNEL_INFO, 320, true},    {GET_TRANSCEIVER_INFO, 32, true}, {SET_CHANNEL_MODE, 8, false},
    {GET_CHANNEL_MODE, 8, true},      {SET_OUTPUT_MODE, 4, false},      {GET_OUTPUT_MODE, 4, true},
    {SET_RECEIVE_MODE, 8, false},     {CLEAR_FILTER_RANGE, 8, false},   {SET_FILTER_RANGE, 8, false},
    {READ_CLOCK, 44, true},           {SET_CHIP_PARAM_FD, 24, false},   {GET_CHIP_PARAM_FD, 24, true},
    {SECONDARY_SAMPLE_POINT, 8, true}, {GET_CLOCK_FREQ, 20, true},      {GET_BUS_PARAM_LIMITS, 20, true},
    {SET_BUS_PARAMS_TQ, 56, true},    {GET_BUS_PARAMS_TQ, 56, true},    {SET_EXT_NOTIFICATION_EVENT, 24, false},
    {SET_EXIT_EVENT, 32, false},      {OPEN_MODE, 48, true},            {GET_FW_CAPABILITIES, 128, true},
};

} // namespace

TEST_F(CarddrvTest, ShortBuffersAreRefusedAndLeftAlone)
{
    HANDLE h = open(kDev);
    for (const Sized &s : kSized) {
        // No buffer at all, a single byte, and the longest length that is still too short: for a
        // 24-byte record 0, 1 and 23.
        for (uint32_t len : {0u, 1u, s.size - 1}) {
            // Eight bytes more than the record needs, so that a write beyond it is caught as well.
            std::vector<uint8_t> buf(s.size + 8, 0xA5);
            Result r = ioctl(h, s.code, len ? buf.data() : nullptr, len);
            EXPECT_FALSE(r.ok) << std::hex << s.code << " len " << std::dec << len;
            EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), r.error) << std::hex << s.code;
            EXPECT_EQ(0u, r.returned);
            EXPECT_EQ(std::vector<uint8_t>(s.size + 8, 0xA5), buf) << std::hex << s.code;
        }
        if (!s.reply)
            continue;
        // A whole input with a short output buffer: the reply would not fit.
        std::vector<uint8_t> in = words({0, 1}, s.size), out(s.size - 1, 0xA5);
        DWORD returned = 0;
        // The input has its full length here, so the refusal has to come from the output being one
        // byte short. The reply must not be written in part.
        EXPECT_FALSE(DeviceIoControl(h, s.code, in.data(), s.size, out.data(), s.size - 1, &returned, nullptr))
            << std::hex << s.code;
        EXPECT_EQ(std::vector<uint8_t>(s.size - 1, 0xA5), out) << std::hex << s.code;
    }
}

TEST_F(CarddrvTest, RequestsWithoutARecordIgnoreBuffers)
{
    HANDLE h = open(kDev);
    // Each code is sent twice in a row, first without a buffer and then with one, so this also
    // shows that going on the bus or locking the queue again succeeds.
    for (uint32_t code : {RESET_ACC_STD, RESET_ACC_EXT, RESET_CLOCK, ACTIVATE, DEACTIVATE, FLUSH_RX, FLUSH_TX,
                          LOCK_QUEUE, UNLOCK_QUEUE, REQUEST_CHIP_STATE, REQUEST_STATISTIC}) {
        EXPECT_TRUE(ioctl(h, code, nullptr, 0).ok) << std::hex << code;
        // Seven bytes are no whole number of words, so the length cannot pass for a proper record.
        std::vector<uint8_t> buf(7, 0x5A);
        EXPECT_TRUE(ioctl(h, code, buf).ok) << std::hex << code;
        EXPECT_EQ(std::vector<uint8_t>(7, 0x5A), buf);
    }
}

TEST_F(CarddrvTest, UnknownCodesAreInvalidFunctions)
{
    HANDLE h = open(kDev);
    std::vector<uint8_t> buf(512, 0);
    // Unmapped receive queues, a code between known ones, other families, garbage.
    for (uint32_t code : {0x80002060u, 0x80002068u, 0x8000206Cu, 0x80002064u, 0x80002098u, 0x80002999u,
                          0x80022428u, 0x12345678u, 0xFFFFFFFFu, 0u}) {
        Result r = ioctl(h, code, buf);
        EXPECT_FALSE(r.ok) << std::hex << code;
        EXPECT_EQ(DWORD(ERROR_INVALID_FUNCTION), r.error) << std::hex << code;
        // Without a buffer the error must stay the same: an unknown code is reported as such and
        // not as a bad length.
        r = ioctl(h, code, nullptr, 0);
        EXPECT_EQ(DWORD(ERROR_INVALID_FUNCTION), r.error) << std::hex << code;
    }
}

// Whatever a caller sends, the driver neither crashes nor writes past the output it was given
// (the sanitizer build checks the reads).
TEST_F(CarddrvTest, AnyCodeAnyLengthAnyBytesIsSafe)
{
    HANDLE dev = open(kDev);
    HANDLE info = open("sxpcie0.info");
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    // Relies on unsigned arithmetic wrapping at 32 bits.
    auto rnd = [&seed] { return seed = seed * 1103515245u + 12345u; };
    // Includes record sizes and lengths just below some of them, such as 7 and 8 or 21 and 22. The
    // last one, 700, is larger than any record in kSized.
    const DWORD lengths[] = {0, 1, 3, 4, 7, 8, 12, 21, 22, 24, 32, 44, 48, 56, 65, 128, 320, 376, 700};
    std::vector<uint32_t> codes;
    // The function number of a Windows control code starts at bit 2, so 0x818 gives 0x80002060.
    // The sweep runs from 0x80002000 to 0x800029C0 and leaves the two method bits at 0.
    for (uint32_t f = 0x800; f <= 0xA70; ++f)
        codes.push_back(0x80000000u | (f << 2));
    // Codes that the sweep does not produce: another device type, the extremes, and one with a
    // method bit set.
    for (uint32_t c : {0x80022428u, 0x8002242Cu, 0u, 0xFFFFFFFFu, 0x8000209Du})
        codes.push_back(c);
    for (uint32_t code : codes) {
        for (HANDLE h : {dev, info}) {
            for (DWORD len : lengths) {
                // The driver is told len bytes, and the 16 behind them are guard bytes that must
                // keep their 0xA5.
                std::vector<uint8_t> in(len + 16), out(len + 16, 0xA5);
                // Uses the top byte, because the low bits of such a generator repeat after a short
                // period.
                for (auto &b : in)
                    b = uint8_t(rnd() >> 24);
                DWORD returned = 0;
                // Success is not checked, since random bytes can happen to form a valid record;
                // what counts is how much is written and reported.
                DeviceIoControl(h, code, len ? in.data() : nullptr, len, len ? out.data() : nullptr, len, &returned,
                                nullptr);
                EXPECT_LE(returned, len);
                for (size_t i = len; i < out.size(); ++i)
                    ASSERT_EQ(0xA5, out[i]) << std::hex << code << " len " << std::dec << len;
                // The same buffer both ways.
                DeviceIoControl(h, code, len ? in.data() : nullptr, len, len ? in.data() : nullptr, len, &returned,
                                nullptr);
            }
        }
    }
    // Reading and writing get the same lengths, including 0 with a null pointer. The write sends
    // whatever the read left in the buffer.
    for (DWORD len : lengths) {
        std::vector<uint8_t> b(len + 1, 0x5A);
        DWORD n = 0;
        ReadFile(dev, len ? b.data() : nullptr, len, &n, nullptr);
        EXPECT_LE(n, len);
        WriteFile(dev, len ? b.data() : nullptr, len, &n, nullptr);
        EXPECT_LE(n, len);
    }
    // 376 bytes is the full length of this record, so after all the garbage a proper request must
    // still succeed.
    std::vector<uint8_t> b(376, 0);
    EXPECT_TRUE(ioctl(dev, GET_CARD_INFO, b).ok) << "the device still answers";
}

// The two request codes return nothing themselves. Their answers are queued as 22-byte records and
// read afterwards in the order in which they were asked for.
TEST_F(CarddrvTest, AnswersArriveAsDriverRecords)
{
    HANDLE h = open(kDev);
    uint8_t stats[26];
    // The bytes 1 to 26 all differ, so a wrong split or offset shows in the comparison.
    for (int i = 0; i < 26; ++i)
        stats[i] = uint8_t(i + 1);
    ASSERT_EQ(0, carddrv_channel_set_blob(kDrv, 0, 0, CARDDRV_BLOB_STATISTICS, stats, 26));
    ASSERT_TRUE(ioctl(h, REQUEST_STATISTIC, nullptr, 0).ok);
    ASSERT_TRUE(ioctl(h, REQUEST_CHIP_STATE, nullptr, 0).ok);
    ASSERT_TRUE(ioctl(h, ACTIVATE, nullptr, 0).ok);
    ASSERT_TRUE(ioctl(h, REQUEST_CHIP_STATE, nullptr, 0).ok);
    // Changes the state after two answers are already queued. They must still show the earlier
    // values, so a record holds the state at the time of the request, not of the read.
    ASSERT_EQ(0, carddrv_channel_set_chip_state(kDrv, 0, 0, 2, 130, 7));
    ASSERT_TRUE(ioctl(h, REQUEST_CHIP_STATE, nullptr, 0).ok);

    uint8_t rec[22];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, rec, 22, &n, nullptr));
    ASSERT_EQ(22u, n);
    EXPECT_EQ(2, rec[0]);
    // A record has 14 bytes left after its 8-byte header, so the 26 bytes of statistics need two:
    // 14 in a record of type 2 and the other 12 in one of type 3.
    EXPECT_EQ(0, std::memcmp(rec + 8, stats, 14));
    ASSERT_TRUE(ReadFile(h, rec, 22, &n, nullptr));
    EXPECT_EQ(3, rec[0]);
    EXPECT_EQ(0, std::memcmp(rec + 8, stats + 14, 12));
    // The expected answers in order: before going on the bus, after going on it, and after the
    // state was set by hand.
    const uint8_t states[3][3] = {{1, 0, 0}, {8, 0, 0}, {2, 130, 7}};
    for (auto &s : states) {
        ASSERT_TRUE(ReadFile(h, rec, 22, &n, nullptr));
        EXPECT_EQ(4, rec[0]);
        EXPECT_EQ(s[0], rec[8]);
        EXPECT_EQ(s[1], rec[9]);
        EXPECT_EQ(s[2], rec[10]);
    }
    ASSERT_TRUE(ReadFile(h, rec, 22, &n, nullptr));
    // An empty queue is not an error: the read succeeds with 0 bytes. It also shows that ACTIVATE
    // queued no record of its own.
    EXPECT_EQ(0u, n);
}
