/* Bus output control, acceptance filters and the driver (transceiver) mode: what goes to the
 * driver, what the handle keeps, and the refusals with their codes. */
#include "bus_fixture.h"

namespace {

// The codes are written out as numbers, so the log is compared with fixed values and not with
// constants the library might share.
constexpr uint32_t SET_OUTPUT_MODE = 0x800020BC;
constexpr uint32_t GET_OUTPUT_MODE = 0x800020C0;
constexpr uint32_t SET_ACCEPTANCE = 0x80002018;
constexpr uint32_t RESET_STD = 0x8000201C;
constexpr uint32_t RESET_EXT = 0x80002020;

TEST_F(BusTest, OutputControlTypes)
{
    // Types 0 and 1 both send mode 1, and type 4 sends mode 0. The refused rows stand after the
    // row for type 4, so all of them expect the cached type to stay 4.
    const struct {
        uint32_t type;
        int32_t result;
        int32_t mode; /* sent; -1: no request */
    } rows[] = {
        {0, 0, 1},          {1, 0, 1},          {4, 0, 0},          {8, canERR_UNSUPPORTED_OUTPUT, -1},
        {2, canERR_PARAM, -1}, {3, canERR_PARAM, -1}, {5, canERR_PARAM, -1}, {6, canERR_PARAM, -1},
        {7, canERR_PARAM, -1}, {9, canERR_PARAM, -1}, {0xFFFFFFFF, canERR_PARAM, -1},
    };
    // 4 is the type a handle holds right after open, so a refused row could also stand first in
    // the table.
    uint32_t lastSet = 4;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.type);
        clearLogs();
        EXPECT_EQ(r.result, canifSetBusOutputControl(handle, r.type));
        std::vector<CarddrvLogEntry> log = controlLog();
        // A refused type has to be caught before the driver is asked, so the log stays empty.
        if (r.mode < 0) {
            EXPECT_TRUE(log.empty());
        } else {
            ASSERT_EQ(1u, log.size());
            EXPECT_EQ(SET_OUTPUT_MODE, log[0].code);
            EXPECT_EQ(0, memcmp(log[0].in, words({(uint32_t)r.mode}, 4).data(), 4));
            EXPECT_EQ((uint32_t)r.mode, channel().outputMode);
            // The handle keeps the type, not the mode: after types 0 and 1 the driver is in mode 1
            // both times, while the cached values are 0 and 1.
            lastSet = r.type;
        }
        EXPECT_EQ(lastSet, rec->busOutputControl) << "the last type the driver took";
    }
}

TEST_F(BusTest, OutputControlReadBack)
{
    uint32_t type = 0;
    EXPECT_EQ(4u, rec->busOutputControl) << "after open";
    clearLogs();
    EXPECT_EQ(0, canifGetBusOutputControl(handle, &type));
    EXPECT_EQ(4u, type);
    std::vector<CarddrvLogEntry> log = controlLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(GET_OUTPUT_MODE, log[0].code);
    EXPECT_TRUE(log[0].inNull) << "output only";

    // Type 0 travels as mode 1, so the read-back below cannot return the 0 that was set.
    ASSERT_EQ(0, canifSetBusOutputControl(handle, 0));
    EXPECT_EQ(0, canifGetBusOutputControl(handle, &type));
    EXPECT_EQ(1u, type) << "every non-zero mode reads as type 1";

    // A driver that cannot tell: the type last set, and success.
    int rule = failEvery(GET_OUTPUT_MODE, ERROR_INVALID_FUNCTION);
    // 99 is a marker the call has to overwrite. The 0 it gets is the cached type of the last set,
    // which also shows that reading back 1 above did not change the cache.
    type = 99;
    EXPECT_EQ(0, canifGetBusOutputControl(handle, &type));
    EXPECT_EQ(0u, type);
    carddrv_rule_remove(rule);

    // A refused output mode keeps the cache.
    rule = failEvery(SET_OUTPUT_MODE, ERROR_GEN_FAILURE);
    // Type 4 differs from the cached 0, so a cache written before the result is known would show
    // up here.
    EXPECT_EQ(canERR_HARDWARE, canifSetBusOutputControl(handle, 4));
    EXPECT_EQ(0u, rec->busOutputControl);
    carddrv_rule_remove(rule);

    EXPECT_EQ(canERR_PARAM, canifGetBusOutputControl(handle, nullptr));
    EXPECT_EQ(canERR_PARAM, canifGetBusOutputControl(99, nullptr)) << "the pointer is checked first";
}

/* Each acceptance kind programs one half of a filter with the other half as last set. */
TEST_F(BusTest, AcceptanceKinds)
{
    // The rows run in order on one handle, and each expects the halves left by the rows before it.
    // Row 2 sets mask 0x7F0 and still sends code 0x123 from row 1; row 4 cuts 0xFFFF8001 to 0x8001
    // and keeps code 0x2345 from row 3. For extended values, 0x1FFFFFFF becomes 0x9FFFFFFF with
    // bit 31 set, while 0x80000456 already has the bit and stays as it is.
    const struct {
        int32_t value;
        uint32_t kind;
        uint32_t reset, code, mask;
    } rows[] = {
        {0x123, 3, RESET_STD, 0x123, 0},
        {0x7F0, 4, RESET_STD, 0x123, 0x7F0},
        {0x12345, 3, RESET_STD, 0x2345, 0x7F0},           // standard values keep their low 16 bits
        {(int32_t)0xFFFF8001, 4, RESET_STD, 0x2345, 0x8001},
        {0x123, 5, RESET_EXT, 0x80000123, 0},             // extended values are marked by bit 31
        {0x1FFFFFFF, 6, RESET_EXT, 0x80000123, 0x9FFFFFFF},
        {(int32_t)0x80000456, 5, RESET_EXT, 0x80000456, 0x9FFFFFFF},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(fmt("%x kind %u", (unsigned)r.value, r.kind));
        clearLogs();
        EXPECT_EQ(0, canifAccept(handle, r.value, r.kind));
        std::vector<CarddrvLogEntry> log = controlLog();
        ASSERT_EQ(2u, log.size());
        EXPECT_EQ(r.reset, log[0].code);
        EXPECT_EQ(SET_ACCEPTANCE, log[1].code);
        EXPECT_EQ(0, memcmp(log[1].in, words({r.mask, r.code}, 8).data(), 8)) << "mask, then code";
        // Kinds 3 and 4 set code and mask of the standard filter, kinds 5 and 6 those of the
        // extended one.
        bool ext = r.kind >= 5;
        // The handle's copy and the driver's state have to agree, because the half that a later
        // call does not name is sent from the handle's copy.
        EXPECT_EQ(r.code, ext ? rec->extCode : rec->stdCode);
        EXPECT_EQ(r.mask, ext ? rec->extMask : rec->stdMask);
        CarddrvChannelState ch = channel();
        EXPECT_EQ(r.code, ext ? ch.extCode : ch.stdCode);
        EXPECT_EQ(r.mask, ext ? ch.extMask : ch.stdMask);
    }
    EXPECT_EQ(0x2345u, rec->stdCode) << "the other filter is untouched";

    // Kinds outside 3 to 6 are refused before the reset goes out; otherwise a bad argument would
    // already have cleared a filter.
    for (uint32_t kind : {0u, 1u, 2u, 7u, 0xFFFFFFFFu}) {
        clearLogs();
        EXPECT_EQ(canERR_PARAM, canifAccept(handle, 1, kind)) << kind;
        EXPECT_TRUE(controlCodes().empty());
    }

    // A filter the driver refuses is not kept.
    int rule = failEvery(SET_ACCEPTANCE, ERROR_INVALID_PARAMETER);
    // One call goes to each filter, so both cached codes are shown to survive a refusal: 0x2345
    // and 0x80000456.
    EXPECT_EQ(canERR_PARAM, canifAccept(handle, 0x42, 3));
    EXPECT_EQ(canERR_PARAM, canifSetAcceptanceFilter(handle, 0x42, 0x42, 1));
    carddrv_rule_remove(rule);
    EXPECT_EQ(0x2345u, rec->stdCode);
    EXPECT_EQ(0x80000456u, rec->extCode);

    // A refused reset does not stop the filter.
    rule = failEvery(RESET_STD, ERROR_GEN_FAILURE);
    EXPECT_EQ(0, canifAccept(handle, 0x42, 3));
    EXPECT_EQ(0x42u, rec->stdCode);
    carddrv_rule_remove(rule);
}

TEST_F(BusTest, WholeAcceptanceFilters)
{
    // Any non-zero extended value picks the extended filter, as rows 3 and 4 show with 1 and 2.
    // Standard code and mask are both cut to 16 bits (0x10123 gives 0x0123), and both extended
    // halves get bit 31.
    const struct {
        int32_t code, mask;
        uint32_t extended;
        uint32_t reset, sentCode, sentMask;
    } rows[] = {
        {0x123, 0x7FF, 0, RESET_STD, 0x123, 0x7FF},
        {0x10123, (int32_t)0xFFFF07FF, 0, RESET_STD, 0x0123, 0x07FF},
        {0x123, 0x7FF, 1, RESET_EXT, 0x80000123, 0x800007FF},
        {0x1ABCDEF, 0x1FFFFFFF, 2, RESET_EXT, 0x81ABCDEF, 0x9FFFFFFF},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(fmt("%x %x %u", (unsigned)r.code, (unsigned)r.mask, r.extended));
        clearLogs();
        EXPECT_EQ(0, canifSetAcceptanceFilter(handle, r.code, r.mask, r.extended));
        std::vector<CarddrvLogEntry> log = controlLog();
        ASSERT_EQ(2u, log.size());
        EXPECT_EQ(r.reset, log[0].code);
        EXPECT_EQ(0, memcmp(log[1].in, words({r.sentMask, r.sentCode}, 8).data(), 8));
        EXPECT_EQ(r.sentCode, r.extended ? rec->extCode : rec->stdCode);
        EXPECT_EQ(r.sentMask, r.extended ? rec->extMask : rec->stdMask);
    }
    // Kind 3 after a whole filter: the cached mask goes with the new code.
    clearLogs();
    EXPECT_EQ(0, canifAccept(handle, 0x55, 3));
    EXPECT_EQ(0, memcmp(controlLog()[1].in, words({0x07FF, 0x55}, 8).data(), 8));
    clearLogs();
    // The mask comes from row 4, the last extended filter set; the standard calls in between have
    // not touched it.
    EXPECT_EQ(0, canifAccept(handle, 0x55, 5));
    EXPECT_EQ(0, memcmp(controlLog()[1].in, words({0x9FFFFFFF, 0x80000055}, 8).data(), 8));
}

TEST_F(BusTest, DriverMode)
{
    clearLogs();
    EXPECT_EQ(0, canifSetDriverMode(handle, 5, 6));
    std::vector<CarddrvLogEntry> log = controlLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(0x80002050u, log[0].code);
    EXPECT_EQ(0, memcmp(log[0].in, words({0, 5, 6}, 12).data(), 12)) << "both values unchanged, after a zero";
    EXPECT_EQ(5u, channel().transceiverMode[0]);
    EXPECT_EQ(6u, channel().transceiverMode[1]);

    uint32_t a = 0, b = 0;
    EXPECT_EQ(0, canifGetDriverMode(handle, &a, &b));
    EXPECT_EQ(5u, a);
    EXPECT_EQ(6u, b);
    EXPECT_EQ(0, canifGetDriverMode(handle, nullptr, &b));
    EXPECT_EQ(0, canifGetDriverMode(handle, nullptr, nullptr));

    // Code 0 makes the rule match whatever request is sent: the set and the get both fail under
    // it.
    int rule = failEvery(0, ERROR_GEN_FAILURE);
    EXPECT_EQ(canERR_HARDWARE, canifSetDriverMode(handle, 1, 1));
    EXPECT_EQ(canERR_HARDWARE, canifGetDriverMode(handle, &a, &b));
    carddrv_rule_remove(rule);
    EXPECT_EQ(5u, channel().transceiverMode[0]);
    rule = failEvery(0, ERROR_ACCESS_DENIED);
    // The request still fails in the driver; the handle's reportAccessErrors flag decides whether
    // the caller hears of it.
    EXPECT_EQ(0, canifSetDriverMode(handle, 1, 1)) << "access refusals count as success unless reported";
    rec->reportAccessErrors = 1;
    EXPECT_EQ(canERR_ACCESS_DENIED, canifSetDriverMode(handle, 1, 1));
    carddrv_rule_remove(rule);
}

} // namespace
