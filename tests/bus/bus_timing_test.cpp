/* Bit timing in every form: the conversions (82C200 bytes, time-quanta placement), what each
 * setter sends and keeps, what the getters read back, and the refusals with their codes. */
#include <functional>

#include "bus_fixture.h"
#include "bus_params.h"

namespace {

// Each field is stored as its value minus one. In b0 the low six bits are the prescaler and the
// top two sjw; in b1 the low four bits are tseg1, the next three tseg2, and bit 7 selects three
// samples. For 43 2F that gives prescaler 4, sjw 2, tseg1 16 and tseg2 3, so 8 MHz / 4 / (1 + 16 +
// 3) = 100000.
TEST(BusTimingConversion, C200BytesToBusParams)
{
    const struct {
        uint8_t b0, b1;
        uint32_t bitrate, tseg1, tseg2, sjw, samples;
    } rows[] = {
        {0x00, 0x1C, 500000, 13, 2, 1, 1},  // 8 MHz / 1 / 16
        {0x00, 0x14, 1000000, 5, 2, 1, 1},  // 8 quanta
        {0x01, 0x1C, 250000, 13, 2, 1, 1},  // prescaler 2
        {0x03, 0x1C, 125000, 13, 2, 1, 1},  // prescaler 4
        {0x43, 0x2F, 100000, 16, 3, 2, 1},  // sjw 2, prescaler 4, 20 quanta
        {0x00, 0x80, 2666666, 1, 1, 1, 3},  // bit 7: three samples; 8 MHz / 3, truncated
        {0xFF, 0xFF, 5000, 16, 8, 4, 3},    // every field at its largest
        {0x3F, 0x7F, 5000, 16, 8, 1, 1},
        {0x06, 0x00, 380952, 1, 1, 1, 1},   // 512 MHz / 448 = 1142857, / 3 = 380952
        {0x02, 0x1C, 166666, 13, 2, 1, 1},  // 512 MHz / 192 = 2666666, / 16 = 166666
    };
    for (const auto &r : rows) {
        // The output order is bitrate, tseg1, tseg2, sjw, samples, the same order in which the
        // handle record keeps busParams.
        uint32_t p[5];
        c200ToBusParams(r.b0, r.b1, p);
        SCOPED_TRACE(fmt("%02x %02x", r.b0, r.b1));
        EXPECT_EQ(p[0], r.bitrate);
        EXPECT_EQ(p[1], r.tseg1);
        EXPECT_EQ(p[2], r.tseg2);
        EXPECT_EQ(p[3], r.sjw);
        EXPECT_EQ(p[4], r.samples);
    }
}

// The caller's fifth value moves to the second word, the second to fourth values each move up one
// place, and the first and last stay put. So 16, 13, 2, 1, 0, 10 is sent as 16, 0, 13, 2, 1, 10.
TEST(BusTimingConversion, TimeQuantaPlacementBothWays)
{
    const struct {
        uint32_t values[6];
        uint32_t words[6];
    } rows[] = {
        {{1, 2, 3, 4, 5, 6}, {1, 5, 2, 3, 4, 6}},
        {{16, 13, 2, 1, 0, 10}, {16, 0, 13, 2, 1, 10}},
        {{0, 0, 0, 0, 0xFFFFFFFF, 0}, {0, 0xFFFFFFFF, 0, 0, 0, 0}},
    };
    for (const auto &r : rows) {
        uint32_t words[6], back[6];
        tqPlace(r.values, words);
        EXPECT_EQ(0, memcmp(words, r.words, sizeof words));
        // The way back starts from the table's words, not from the output of tqPlace, so errors
        // that cancel each other in the two directions are still caught.
        tqUnplace(r.words, back);
        EXPECT_EQ(0, memcmp(back, r.values, sizeof back));
    }
}

/* ---- the setters and getters against the driver ------------------------------------------------ */

struct TimingCase {
    const char *name;
    std::function<int32_t(int32_t)> call;
    uint32_t code;                 /* the request that carries the timing */
    Bytes record;                  /* its bytes */
    // Runs after the call with the handle's record and a fresh copy of the driver's channel state,
    // so one case can check both the cached timing and what the driver took over.
    std::function<void(const HandleRecord *, const CarddrvChannelState &)> check;
};

// Builds the 56-byte time-quanta record: nominal words from byte 0, data words from byte 24, the
// valid word at byte 48, zeros elsewhere. Words are given in wire order, as tqPlace leaves them.
// Each list may hold at most six; a seventh nominal word would land in the data area.
Bytes tqRecord(std::initializer_list<uint32_t> nominalWords, std::initializer_list<uint32_t> dataWords, uint32_t valid)
{
    Bytes b(56, 0);
    size_t at = 0;
    for (uint32_t w : nominalWords) {
        putWord(b, at, w);
        at += 4;
    }
    // Set to a fixed offset, not continued from the loop, so an empty or short nominal list still
    // leaves the data words in their place.
    at = 24;
    for (uint32_t w : dataWords) {
        putWord(b, at, w);
        at += 4;
    }
    putWord(b, 48, valid);
    return b;
}

// Shared by the call and check lambdas of the secondary sample point case. It lives outside
// timingCases because those lambdas run after that function has returned.
int32_t samplePoint = 0;

std::vector<TimingCase> timingCases()
{
    return {
        {"canifSetBusParams", [](int32_t h) { return canifSetBusParams(h, 500000, 13, 2, 1, 3, 99); }, 0x80002010,
         words({500000, 13, 2, 1, 3, 0}, 24),
         [](const HandleRecord *rec, const CarddrvChannelState &ch) {
             // The setter's last argument, 99, goes nowhere: the record carries five values and
             // then a zero.
             const uint32_t want[5] = {500000, 13, 2, 1, 3};
             EXPECT_EQ(0, memcmp(rec->busParams, want, sizeof want));
             EXPECT_EQ(ch.bitrate, 500000u);
             EXPECT_EQ(ch.samples, 3u);
         }},
        {"canifSetBusParamsC200", [](int32_t h) { return canifSetBusParamsC200(h, 0x01, 0x1C); }, 0x80002010,
         words({250000, 13, 2, 1, 1, 0}, 24),
         [](const HandleRecord *rec, const CarddrvChannelState &ch) {
             // The two bytes are converted before sending, so the driver and the cache see
             // ordinary parameters: 01 1C means prescaler 2 and 16 quanta, and 8 MHz / 2 / 16 =
             // 250000.
             const uint32_t want[5] = {250000, 13, 2, 1, 1};
             EXPECT_EQ(0, memcmp(rec->busParams, want, sizeof want));
             EXPECT_EQ(ch.bitrate, 250000u);
         }},
        {"canifSetBitrate", [](int32_t h) { return canifSetBitrate(h, 125000); }, 0x8000200C,
         words({125000, 75}, 8),
         [](const HandleRecord *rec, const CarddrvChannelState &ch) {
             EXPECT_EQ(ch.bitrate, 125000u);
             // The caller gave only a bitrate, so the expected cache is taken from the driver's
             // channel state. The setter has to read the chosen segments back, which is why it
             // sends a second request.
             const uint32_t want[5] = {ch.bitrate, ch.tseg1, ch.tseg2, ch.sjw, ch.samples};
             EXPECT_EQ(0, memcmp(rec->busParams, want, sizeof want)) << "the segments the driver chose";
         }},
        {"canifSetBusParamsFd", [](int32_t h) { return canifSetBusParamsFd(h, 4000000, 7, 2, 2); }, 0x800020E4,
         words({4000000, 7, 2, 2, 0, 0}, 24),
         [](const HandleRecord *rec, const CarddrvChannelState &ch) {
             const uint32_t want[4] = {4000000, 7, 2, 2};
             EXPECT_EQ(0, memcmp(rec->fdBusParams, want, sizeof want));
             EXPECT_EQ(ch.fdBitrate, 4000000u);
         }},
        {"canifSetBusParamsTq",
         [](int32_t h) { return canifSetBusParamsTq(h, 16, 13, 2, 1, 0, 10, 20, 15, 4, 4, 0, 2, 1); }, 0x800020F8,
         tqRecord({16, 0, 13, 2, 1, 10}, {20, 0, 15, 4, 4, 2}, 1),
         [](const HandleRecord *, const CarddrvChannelState &ch) {
             // Both rates fit one 80 MHz clock: 500000 * 16 * 10 and 2000000 * 20 * 2 both come to
             // 80000000.
             EXPECT_EQ(ch.bitrate, 500000u);
             EXPECT_EQ(ch.fdBitrate, 2000000u);
             // Twelve timing words in wire order, followed by the valid word. The 0 in second
             // place of each phase is the caller's fifth value.
             const uint32_t want[13] = {16, 0, 13, 2, 1, 10, 20, 0, 15, 4, 4, 2, 1};
             EXPECT_EQ(0, memcmp(ch.tq, want, sizeof want));
         }},
        {"canifFdSecondarySamplePoint",
         [](int32_t h) {
             // Set on each call because the library takes the value through this pointer and
             // writes the driver's answer back through it.
             samplePoint = 70;
             return canifFdSecondarySamplePoint(h, &samplePoint, 5);
         },
         0x800020EC, words({70, 5}, 8),
         [](const HandleRecord *, const CarddrvChannelState &ch) {
             EXPECT_EQ(ch.samplePoint[0], 70u);
             EXPECT_EQ(ch.samplePoint[1], 5u);
             EXPECT_EQ(samplePoint, 70) << "the driver's answer";
         }},
    };
}

TEST_F(BusTest, EveryTimingFormOnTheWire)
{
    for (const TimingCase &c : timingCases()) {
        SCOPED_TRACE(c.name);
        // The cases run one after another on the same handle, so the log must hold only the
        // current call for entry 0 to be its timing request.
        clearLogs();
        ASSERT_EQ(0, c.call(handle));
        std::vector<CarddrvLogEntry> log = controlLog();
        // At least one, not exactly one, because canifSetBitrate also reads the timing back. The
        // handle stays off bus throughout, so no deactivation comes before the timing request.
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log[0].code, c.code);
        // An assertion, so that memcmp below never runs with a length that differs from the logged
        // one.
        ASSERT_EQ(log[0].inLen, c.record.size());
        EXPECT_EQ(0, memcmp(log[0].in, c.record.data(), c.record.size()));
        EXPECT_FALSE(log[0].failed);
        c.check(rec, channel());
    }
}

TEST_F(BusTest, GettersReadTheDriverBack)
{
    ASSERT_EQ(0, canifSetBusParams(handle, 250000, 11, 4, 2, 1, 0));
    ASSERT_EQ(0, canifSetBusParamsFd(handle, 2000000, 15, 4, 4));

    uint32_t v[6];
    // The 0xEE filling makes an output that was never written stand out from a real value.
    memset(v, 0xEE, sizeof v);
    clearLogs();
    ASSERT_EQ(0, canifGetBusParams(handle, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]));
    // One read request shows that the getter asks the driver instead of answering from the cache.
    EXPECT_EQ((std::vector<uint32_t>{0x80002014}), controlCodes());
    const uint32_t nominal[6] = {250000, 11, 4, 2, 1, 1};
    EXPECT_EQ(0, memcmp(v, nominal, sizeof nominal)) << "the sixth is always 1";

    memset(v, 0xEE, sizeof v);
    ASSERT_EQ(0, canifGetBusParamsFd(handle, &v[0], &v[1], &v[2], &v[3]));
    const uint32_t data[4] = {2000000, 15, 4, 4};
    EXPECT_EQ(0, memcmp(v, data, sizeof data));

    // Every output NULL: the cache is still refreshed.
    memset(rec->busParams, 0, sizeof rec->busParams);
    // The cached values are wiped first; otherwise the comparisons below would pass on what the
    // setters had stored.
    memset(rec->fdBusParams, 0, sizeof rec->fdBusParams);
    EXPECT_EQ(0, canifGetBusParams(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, canifGetBusParamsFd(handle, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, memcmp(rec->busParams, nominal, sizeof rec->busParams));
    EXPECT_EQ(0, memcmp(rec->fdBusParams, data, sizeof data));

    // Time quanta read back in the caller's order.
    ASSERT_EQ(0, canifSetBusParamsTq(handle, 16, 13, 2, 1, 0, 10, 20, 15, 4, 4, 0, 2, 1));
    uint32_t n[6], d[6];
    clearLogs();
    ASSERT_EQ(0, canifGetBusParamsTq(handle, n, d));
    std::vector<CarddrvLogEntry> log = controlLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(0x800020FCu, log[0].code);
    // The request's timing words are all zero and only the valid word is set, since this handle is
    // CAN FD.
    EXPECT_EQ(0, memcmp(log[0].in, tqRecord({}, {}, 1).data(), 56)) << "asks for the data phase";
    const uint32_t wantN[6] = {16, 13, 2, 1, 0, 10}, wantD[6] = {20, 15, 4, 4, 0, 2};
    EXPECT_EQ(0, memcmp(n, wantN, sizeof n));
    EXPECT_EQ(0, memcmp(d, wantD, sizeof d));
}

/* A getter whose request fails: canERR_INTERNAL_ERROR, nothing written, the cache kept. */
TEST_F(BusTest, GetterFailuresLeaveOutputsAndCache)
{
    ASSERT_EQ(0, canifSetBusParams(handle, 250000, 11, 4, 2, 1, 0));
    ASSERT_EQ(0, canifSetBusParamsFd(handle, 2000000, 15, 4, 4));
    uint32_t cached[5], cachedFd[4];
    memcpy(cached, rec->busParams, sizeof cached);
    memcpy(cachedFd, rec->fdBusParams, sizeof cachedFd);

    // The nominal and data read requests, each failed in turn. The code also picks the getter that
    // sends it.
    for (uint32_t code : {0x80002014u, 0x800020E8u}) {
        int rule = failEvery(code, ERROR_GEN_FAILURE);
        uint32_t v[6];
        memset(v, 0xEE, sizeof v);
        clearLogs();
        int32_t r = code == 0x80002014u ? canifGetBusParams(handle, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5])
                                        : canifGetBusParamsFd(handle, &v[0], &v[1], &v[2], &v[3]);
        // These two getters report one fixed code for a failed request, whereas the setters and
        // canifGetBusParamsTq map the system error.
        EXPECT_EQ(canERR_INTERNAL_ERROR, r);
        EXPECT_NE(std::string::npos, debugText().find("InternalError 2, VErr=-1\n"));
        // All six words are checked for both getters. The CAN FD getter is handed just four of
        // them, so the last two keep their filling in any case.
        for (uint32_t w : v) {
            EXPECT_EQ(0xEEEEEEEEu, w);
        }
        carddrv_rule_remove(rule);
    }
    EXPECT_EQ(0, memcmp(cached, rec->busParams, sizeof cached));
    EXPECT_EQ(0, memcmp(cachedFd, rec->fdBusParams, sizeof cachedFd));
}

/* A setter whose request fails keeps the cache and maps the system error. */
TEST_F(BusTest, SetterFailuresKeepTheCache)
{
    ASSERT_EQ(0, canifSetBusParams(handle, 250000, 11, 4, 2, 1, 0));
    ASSERT_EQ(0, canifSetBusParamsFd(handle, 2000000, 15, 4, 4));
    uint32_t cached[5], cachedFd[4];
    memcpy(cached, rec->busParams, sizeof cached);
    memcpy(cachedFd, rec->fdBusParams, sizeof cachedFd);
    // Two different system errors share canERR_HARDWARE, so the table pins the mapping in that
    // direction only: the result does not tell which error occurred.
    const struct {
        uint32_t error;
        int32_t result;
    } errors[] = {{ERROR_INVALID_PARAMETER, canERR_PARAM}, {ERROR_GEN_FAILURE, canERR_HARDWARE},
                  {ERROR_INVALID_FUNCTION, canERR_NOT_IMPLEMENTED}, {ERROR_FILE_NOT_FOUND, canERR_HARDWARE}};
    for (const auto &e : errors) {
        SCOPED_TRACE(e.error);
        // Code 0 makes the rule match whatever request is sent. That is needed because the five
        // setters below use different codes.
        int rule = carddrv_fail_control(nullptr, 0, 0, e.error);
        // The timing values are deliberately unlike the cached ones, so a setter that stored its
        // arguments before the request succeeded would be noticed at the end.
        EXPECT_EQ(e.result, canifSetBusParams(handle, 1, 2, 3, 4, 1, 0));
        EXPECT_EQ(e.result, canifSetBusParamsC200(handle, 0, 0x1C));
        EXPECT_EQ(e.result, canifSetBitrate(handle, 1000));
        EXPECT_EQ(e.result, canifSetBusParamsFd(handle, 1, 2, 3, 4));
        int32_t v = 3;
        EXPECT_EQ(e.result, canifFdSecondarySamplePoint(handle, &v, 0));
        // A failed request has no answer to pass on, so the caller's value stays as it was.
        EXPECT_EQ(3, v);
        carddrv_rule_remove(rule);
    }
    EXPECT_EQ(0, memcmp(cached, rec->busParams, sizeof cached));
    EXPECT_EQ(0, memcmp(cachedFd, rec->fdBusParams, sizeof cachedFd));

    // What the driver itself refuses (a bitrate no prescaler of its clock can make).
    EXPECT_EQ(canERR_PARAM, canifSetBusParams(handle, 123457, 13, 2, 1, 1, 0));
    // No rule is active any more, so this refusal is the driver's own, and it too must leave the
    // cache alone.
    EXPECT_EQ(0, memcmp(cached, rec->busParams, sizeof cached));
}

// Without a pointer the library sends 0 as the value, and the other argument still travels
// unchanged as the second word.
TEST_F(BusTest, SecondarySamplePointWithoutAValue)
{
    clearLogs();
    EXPECT_EQ(0, canifFdSecondarySamplePoint(handle, nullptr, 9));
    std::vector<CarddrvLogEntry> log = controlLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(0, memcmp(log[0].in, words({0, 9}, 8).data(), 8));
}

/* The time-quanta statuses and the phase of the handle. */
TEST_F(BusTest, TimeQuantaRefusals)
{
    // Here the request itself succeeds and the refusal is a status in the driver's answer. Status
    // 1 becomes a different result for set and get, status 7 the same one. A null line means that
    // no further debug text is expected.
    const struct {
        uint32_t status;
        int32_t set, get;
        const char *line;
    } statuses[] = {
        {1, canERR_UNSUPPORTED_FEATURE, canERR_PARAM, nullptr},
        {7, canERR_HARDWARE, canERR_HARDWARE, "canERR_HARDWARE, VErr=203\n"},
    };
    for (const auto &s : statuses) {
        SCOPED_TRACE(s.status);
        ASSERT_EQ(0, carddrv_channel_force_status(kBase, 0, 0, CARDDRV_STATUS_TQ_SET, s.status));
        ASSERT_EQ(0, carddrv_channel_force_status(kBase, 0, 0, CARDDRV_STATUS_TQ_GET, s.status));
        clearLogs();
        EXPECT_EQ(s.set, canifSetBusParamsTq(handle, 16, 13, 2, 1, 0, 10, 20, 15, 4, 4, 0, 2, 1));
        std::string text = debugText();
        EXPECT_NE(std::string::npos, text.find(fmt("tq_param.status %u", s.status)));
        if (s.line) {
            EXPECT_NE(std::string::npos, text.find(s.line));
        }
        uint32_t n[6], d[6];
        memset(n, 0xEE, sizeof n);
        memset(d, 0xEE, sizeof d);
        EXPECT_EQ(s.get, canifGetBusParamsTq(handle, n, d));
        // The arrays are filled whatever the status: the timing the channel started with.
        EXPECT_EQ(16u, n[0]);
        EXPECT_EQ(20u, d[0]);
        EXPECT_EQ(2u, d[5]);
    }
    // Forced statuses persist until cleared, and the successful calls at the end of the test need
    // the driver's normal answer.
    carddrv_channel_clear_status(kBase, 0, 0, CARDDRV_STATUS_TQ_SET);
    carddrv_channel_clear_status(kBase, 0, 0, CARDDRV_STATUS_TQ_GET);

    // A failed request maps its system error and writes nothing.
    int rule = failEvery(0x800020FC, ERROR_GEN_FAILURE);
    uint32_t n[6], d[6];
    memset(n, 0xEE, sizeof n);
    EXPECT_EQ(canERR_HARDWARE, canifGetBusParamsTq(handle, n, d));
    EXPECT_EQ(0xEEEEEEEEu, n[0]);
    carddrv_rule_remove(rule);

    // The phases must match the handle: no request is made otherwise. The phase is looked at
    // before the nominal array.
    clearLogs();
    EXPECT_EQ(canERR_INVALID_HANDLE, canifGetBusParamsTq(handle, n, nullptr));
    EXPECT_EQ(canERR_INVALID_HANDLE, canifGetBusParamsTq(handle, nullptr, nullptr));
    EXPECT_EQ(canERR_INVALID_HANDLE, canifSetBusParamsTq(handle, 16, 13, 2, 1, 0, 10, 0, 0, 0, 0, 0, 0, 0));
    // The data array now suits the CAN FD handle, so the check gets as far as the missing nominal
    // array and the result changes to canERR_PARAM.
    EXPECT_EQ(canERR_PARAM, canifGetBusParamsTq(handle, nullptr, d));
    EXPECT_TRUE(controlCodes().empty());

    openHandle(0); // classic
    // The same checks mirrored: on a classic handle it is passing a data array that counts as the
    // mismatch, and again it wins over a missing nominal array.
    EXPECT_EQ(canERR_INVALID_HANDLE, canifGetBusParamsTq(handle, n, d));
    EXPECT_EQ(canERR_INVALID_HANDLE, canifGetBusParamsTq(handle, nullptr, d));
    EXPECT_EQ(canERR_PARAM, canifGetBusParamsTq(handle, nullptr, nullptr));
    // The last argument decides whether there is a data phase, and any non-zero value counts: 7 is
    // refused here just as 1 would be.
    EXPECT_EQ(canERR_INVALID_HANDLE, canifSetBusParamsTq(handle, 16, 13, 2, 1, 0, 10, 20, 15, 4, 4, 0, 2, 7));
    EXPECT_TRUE(controlCodes().empty());
    // With 0 as the last argument the six data values are ignored. They are passed as non-zero so
    // that the record check below can show they were not sent.
    ASSERT_EQ(0, canifSetBusParamsTq(handle, 16, 13, 2, 1, 0, 10, 20, 15, 4, 4, 0, 2, 0));
    std::vector<CarddrvLogEntry> log = controlLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(0, memcmp(log[0].in, tqRecord({16, 0, 13, 2, 1, 10}, {}, 0).data(), 56))
        << "a classic handle sends no data phase";
    memset(n, 0xEE, sizeof n);
    EXPECT_EQ(0, canifGetBusParamsTq(handle, n, nullptr));
    EXPECT_EQ(10u, n[5]);
}

/* Every export of bus control starts with the same checks. */
TEST_F(BusTest, PrologueOfEveryExport)
{
    // Scratch outputs for the getters. The lambdas capture them by reference, so they must live as
    // long as the list does.
    uint32_t u[6];
    int32_t i = 0;
    const std::vector<std::function<int32_t(int32_t)>> exports = {
        [](int32_t h) { return canifBusOn(h); },
        [](int32_t h) { return canifBusOff(h); },
        [](int32_t h) { return canifSetBusParams(h, 500000, 13, 2, 1, 1, 0); },
        [&](int32_t h) { return canifGetBusParams(h, &u[0], &u[1], &u[2], &u[3], &u[4], &u[5]); },
        [](int32_t h) { return canifSetBusParamsFd(h, 2000000, 15, 4, 4); },
        [&](int32_t h) { return canifGetBusParamsFd(h, &u[0], &u[1], &u[2], &u[3]); },
        [](int32_t h) { return canifSetBusParamsTq(h, 16, 13, 2, 1, 0, 10, 0, 0, 0, 0, 0, 0, 0); },
        [&](int32_t h) { return canifGetBusParamsTq(h, u, nullptr); },
        [](int32_t h) { return canifSetBusParamsC200(h, 0, 0x1C); },
        [](int32_t h) { return canifSetBitrate(h, 500000); },
        [&](int32_t h) { return canifFdSecondarySamplePoint(h, &i, 0); },
        [](int32_t h) { return canifSetDriverMode(h, 1, 2); },
        [&](int32_t h) { return canifGetDriverMode(h, &u[0], &u[1]); },
        [](int32_t h) { return canifSetBusOutputControl(h, 4); },
        [&](int32_t h) { return canifGetBusOutputControl(h, &u[0]); },
        [](int32_t h) { return canifAccept(h, 0x123, 3); },
        [](int32_t h) { return canifSetAcceptanceFilter(h, 0x123, 0x7FF, 0); },
    };
    // A number between the two out-of-range ones that does not belong to the open handle: 5, or 6
    // if the fixture was given 5.
    int32_t unused = handle == 5 ? 6 : 5;
    for (size_t k = 0; k < exports.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(canERR_INVALID_HANDLE, exports[k](-1));
        EXPECT_EQ(canERR_INVALID_HANDLE, exports[k](64));
        EXPECT_EQ(canERR_INVALID_HANDLE, exports[k](unused));
    }
    // From here the fixture's handle is unusable, so this part has to come last. A number that was
    // valid a moment ago must now give canERR_NOT_INITIALISED, not canERR_INVALID_HANDLE. TearDown
    // still calls stopLibrary afterwards.
    canifUnloadLibrary();
    for (size_t k = 0; k < exports.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(canERR_NOT_INITIALISED, exports[k](handle));
    }
}

} // namespace
