// The controller's bit-timing limits: 80 MHz clock; nominal tseg1 1..256, tseg2 1..128,
// sjw 1..128 and at most tseg2, prescaler 1..1024, up to 1 Mbit/s; data phase tseg1 1..32,
// tseg2 1..16, sjw 1..16, prescaler 1..32, up to 8 Mbit/s. A bitrate is taken when a whole
// prescaler gives it (truncated to bit/s, as 8 MHz-based conversions deliver it).
#include "simbus_fixture.h"

using namespace sbt;

namespace {

// One row of the table below: a request code, the 32-bit words sent with it and whether the
// controller must take them. The test turns each row into a request buffer, sends it to a newly
// installed card, then compares both the reply and the channel's resulting state with the row. For
// everything but the time-quanta record, the first word is the bitrate, which the test relies on
// when it checks what was taken.
struct TimingCase {
    const char *what;
    uint32_t code;
    std::vector<uint32_t> words;
    bool accepted;
};

// Lays the words out little-endian from offset 0 and leaves the rest of the record zero. A row
// must not hold more words than its record has room for, since the copy is not bounded: 2 for the
// 8-byte record, 6 for the 24-byte one, 14 for the 56-byte one.
std::vector<uint8_t> record(const TimingCase &c)
{
    size_t size = c.code == SET_BITRATE ? 8 : c.code == SET_BUS_PARAMS_TQ ? 56 : 24;
    std::vector<uint8_t> b(size, 0);
    for (size_t i = 0; i < c.words.size(); ++i)
        put32(&b[4 * i], c.words[i]);
    return b;
}

// Nominal and data words of a time-quanta record: total quanta, prop, phase 1, phase 2, sjw,
// prescaler; then data-phase valid.
std::vector<uint32_t> tq(std::vector<uint32_t> nominal, std::vector<uint32_t> data = {})
{
    // The result has 13 words whatever is passed: nominal in words 0 to 5, data in 6 to 11 (zero
    // when there is none), the valid flag in word 12. That fills bytes 0 to 51 of the 56-byte
    // record, so the status word at offset 52 starts at zero.
    std::vector<uint32_t> w = nominal;
    w.resize(6, 0);
    for (uint32_t v : data)
        w.push_back(v);
    w.resize(12, 0);
    w.push_back(data.empty() ? 0 : 1);
    return w;
}

// The bitrate is the clock over prescaler times quanta, where quanta are 1 + tseg1 + tseg2. So
// 500000 with 13 and 2 is 80 MHz / (16 * 10), and 4882 with 11 and 4 is 80 MHz / (16 * 1024),
// truncated. Rows just past a limit adjust the rate to stay reachable, so that the limit itself
// causes the refusal: tseg1 257 gives 261 quanta and 306513 bit/s at prescaler 1. A new row needs
// the same arithmetic. For plain bitrates, 100 bit/s would need 800000 clocks per bit, more than
// 1024 * 385.
const TimingCase kCases[] = {
    // bitrate, tseg1, tseg2, sjw, samples
    {"500 kbit/s", SET_CHIP_PARAM, {500000, 13, 2, 1, 1}, true},
    {"1 Mbit/s", SET_CHIP_PARAM, {1000000, 13, 2, 1, 1}, true},
    {"above 1 Mbit/s", SET_CHIP_PARAM, {1250000, 13, 2, 1, 1}, false},
    {"truncated 8 MHz-based rate", SET_CHIP_PARAM, {166666, 13, 2, 1, 1}, true},
    {"no whole prescaler, just above", SET_CHIP_PARAM, {500001, 13, 2, 1, 1}, false},
    {"no whole prescaler, just below", SET_CHIP_PARAM, {499999, 13, 2, 1, 1}, false},
    {"zero bitrate", SET_CHIP_PARAM, {0, 13, 2, 1, 1}, false},
    {"tseg1 256", SET_CHIP_PARAM, {307692, 256, 3, 1, 1}, true},
    {"tseg1 257", SET_CHIP_PARAM, {306513, 257, 3, 1, 1}, false},
    {"tseg1 0", SET_CHIP_PARAM, {500000, 0, 15, 1, 1}, false},
    {"tseg1 1, tseg2 1", SET_CHIP_PARAM, {333333, 1, 1, 1, 1}, true},
    {"tseg2 128, sjw 128", SET_CHIP_PARAM, {312500, 127, 128, 128, 1}, true},
    {"tseg2 129", SET_CHIP_PARAM, {312500, 126, 129, 1, 1}, false},
    {"tseg2 0", SET_CHIP_PARAM, {500000, 15, 0, 1, 1}, false},
    {"sjw above tseg2", SET_CHIP_PARAM, {500000, 13, 2, 3, 1}, false},
    {"sjw 0", SET_CHIP_PARAM, {500000, 13, 2, 0, 1}, false},
    {"prescaler 1024", SET_CHIP_PARAM, {4882, 11, 4, 1, 1}, true},
    {"prescaler 1025", SET_CHIP_PARAM, {4878, 11, 4, 1, 1}, false},
    {"three samples", SET_CHIP_PARAM, {125000, 11, 4, 2, 3}, true},
    {"two samples", SET_CHIP_PARAM, {125000, 11, 4, 2, 2}, false},
    {"no samples", SET_CHIP_PARAM, {125000, 11, 4, 2, 0}, false},
    // data phase: bitrate, tseg1, tseg2, sjw
    {"data 2 Mbit/s", SET_CHIP_PARAM_FD, {2000000, 15, 4, 4}, true},
    {"data 8 Mbit/s", SET_CHIP_PARAM_FD, {8000000, 7, 2, 2}, true},
    {"data above 8 Mbit/s", SET_CHIP_PARAM_FD, {10000000, 5, 2, 1}, false},
    {"data tseg1 32", SET_CHIP_PARAM_FD, {2000000, 32, 7, 4}, true},
    {"data tseg1 33", SET_CHIP_PARAM_FD, {2000000, 33, 6, 4}, false},
    {"data tseg1 1, tseg2 1", SET_CHIP_PARAM_FD, {6666666, 1, 1, 1}, true},
    {"data tseg2 16, sjw 16", SET_CHIP_PARAM_FD, {2000000, 23, 16, 16}, true},
    {"data tseg2 17", SET_CHIP_PARAM_FD, {2000000, 22, 17, 4}, false},
    {"data sjw 17", SET_CHIP_PARAM_FD, {2000000, 23, 16, 17}, false},
    {"data prescaler 32", SET_CHIP_PARAM_FD, {250000, 7, 2, 2}, true},
    {"data prescaler 33", SET_CHIP_PARAM_FD, {242424, 7, 2, 2}, false},
    {"data, no whole prescaler", SET_CHIP_PARAM_FD, {3000000, 15, 4, 4}, false},
    // plain bitrate with the sample point in percent: some legal split must take it
    {"bitrate 500 kbit/s", SET_BITRATE, {500000, 75}, true},
    {"bitrate 83.333 kbit/s", SET_BITRATE, {83333, 75}, true},
    {"bitrate 5 kbit/s", SET_BITRATE, {5000, 75}, true},
    {"bitrate 1 kbit/s, many quanta", SET_BITRATE, {1000, 75}, true},
    {"bitrate too slow for any prescaler", SET_BITRATE, {100, 75}, false},
    {"bitrate without a whole prescaler", SET_BITRATE, {500001, 75}, false},
    {"bitrate above 1 Mbit/s", SET_BITRATE, {2000000, 75}, false},
    {"bitrate, sample point 0", SET_BITRATE, {500000, 0}, false},
    {"bitrate, sample point 100", SET_BITRATE, {500000, 100}, false},
    // time quanta
    {"quanta", SET_BUS_PARAMS_TQ, tq({16, 5, 8, 2, 1, 10}), true},
    {"quanta with a data phase", SET_BUS_PARAMS_TQ, tq({16, 5, 8, 2, 1, 10}, {20, 3, 12, 4, 4, 2}), true},
    {"quanta that do not add up", SET_BUS_PARAMS_TQ, tq({17, 5, 8, 2, 1, 10}), false},
    {"quanta at every upper limit", SET_BUS_PARAMS_TQ, tq({385, 0, 256, 128, 128, 1}), true},
    {"quanta, prop and phase 1 above 256", SET_BUS_PARAMS_TQ, tq({386, 1, 256, 128, 1, 1}), false},
    {"quanta above 1 Mbit/s", SET_BUS_PARAMS_TQ, tq({8, 1, 4, 2, 1, 1}), false},
    {"quanta, sjw above phase 2", SET_BUS_PARAMS_TQ, tq({16, 5, 8, 2, 3, 10}), false},
    {"quanta, prescaler 1025", SET_BUS_PARAMS_TQ, tq({16, 5, 8, 2, 1, 1025}), false},
    {"quanta, prescaler 0", SET_BUS_PARAMS_TQ, tq({16, 5, 8, 2, 1, 0}), false},
    {"quanta, data tseg1 33", SET_BUS_PARAMS_TQ, tq({16, 5, 8, 2, 1, 10}, {36, 10, 23, 2, 1, 1}), false},
    {"quanta, data prescaler 33", SET_BUS_PARAMS_TQ, tq({16, 5, 8, 2, 1, 10}, {20, 3, 12, 4, 4, 33}), false},
};

} // namespace

TEST_F(SimbusTest, TheControllerTakesWhatItCanRunAndRefusesTheRest)
{
    for (const TimingCase &c : kCases) {
        SCOPED_TRACE(c.what);
        // Each row starts from the power-on timing; without this, a refused row would be compared
        // with whatever the last accepted row had set.
        carddrv_install_default();
        HANDLE h = open("sxpcie0a.init");
        std::vector<uint8_t> b = record(c);
        DWORD error = 0;
        // The buffer is both input and output, so after the call it holds the driver's reply,
        // which the time-quanta check reads.
        bool ok = ioctl(h, c.code, b.data(), DWORD(b.size()), &error);
        CarddrvChannelState s;
        ASSERT_EQ(0, carddrv_channel_state(kDrv, 0, 0, &s));
        if (c.code == SET_BUS_PARAMS_TQ) {
            // A refusal is the reply's status word, not a failed request.
            ASSERT_TRUE(ok);
            EXPECT_EQ(c.accepted ? 0u : 1u, get32(&b[52]));
        } else if (c.accepted) {
            EXPECT_TRUE(ok) << "error " << error;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), error);
        }
        // What was taken is what the controller runs; a refusal leaves the power-on timing.
        uint32_t bitrate = c.code == SET_CHIP_PARAM_FD ? s.fdBitrate : s.bitrate;
        // Power-on rates of the default card: 2 Mbit/s for the data phase, 500 kbit/s for the
        // nominal one.
        uint32_t before = c.code == SET_CHIP_PARAM_FD ? 2000000u : 500000u;
        if (!c.accepted) {
            EXPECT_EQ(before, bitrate);
        } else if (c.code == SET_CHIP_PARAM || c.code == SET_CHIP_PARAM_FD || c.code == SET_BITRATE) {
            // Time-quanta rows are left out because their first word is the total number of
            // quanta, not a rate.
            EXPECT_EQ(c.words[0], bitrate);
        }
        if (c.accepted && c.code == SET_CHIP_PARAM) {
            EXPECT_EQ(c.words[1], s.tseg1);
            EXPECT_EQ(c.words[2], s.tseg2);
            EXPECT_EQ(c.words[3], s.sjw);
            EXPECT_EQ(c.words[4], s.samples);
        }
        // Here the driver picks the split itself, so only the legal ranges can be checked, not
        // exact values.
        if (c.accepted && c.code == SET_BITRATE) {
            EXPECT_LE(s.sjw, s.tseg2);
            EXPECT_GE(s.tseg1, 1u);
            EXPECT_LE(s.tseg1, 256u);
            EXPECT_LE(s.tseg2, 128u);
        }
        CloseHandle(h);
        // The handle was closed just above; left in the list, it would be closed a second time by
        // TearDown. When an ASSERT leaves the loop early, the handle is still listed and TearDown
        // closes it.
        handles.clear();
    }
}
