/* The status word, the error counters and the chip-state request. */
#include "read_fixture.h"

namespace {

// One chip-state record to inject (state bits and the two error counters) and the complete status
// word it must give. The comparison is exact, so an extra flag fails as well as a missing one.
struct StatusCase {
    const char *what;
    uint8_t chipState, tx, rx;
    uint32_t status;
};

// The state bits are looked at in a fixed order, 1 before 2 before 4 before 8, and the first one
// found decides alone: 0xE holds 2, 4 and 8 and gives error passive. The counters add their own
// flags whenever they are not zero, even with no state bit set.
const StatusCase kStatusCases[] = {
    {"error active", 8, 0, 0, canSTAT_ERROR_ACTIVE},
    {"error warning with counters", 4, 96, 1, canSTAT_ERROR_WARNING | canSTAT_TX_ERR | canSTAT_RX_ERR},
    {"error passive", 2, 128, 0, canSTAT_ERROR_PASSIVE | canSTAT_TX_ERR},
    {"bus off", 1, 255, 0, canSTAT_BUS_OFF | canSTAT_TX_ERR},
    {"bus off decides over the rest", 0xF, 0, 0, canSTAT_BUS_OFF},
    {"passive over warning and active", 0xE, 0, 0, canSTAT_ERROR_PASSIVE},
    {"warning over active", 0xC, 0, 0, canSTAT_ERROR_WARNING},
    {"no state", 0, 0, 5, canSTAT_RX_ERR},
    {"unknown bits only", 0x30, 0, 0, 0},
};

TEST_F(ReadTest, StatusWordFollowsTheChipState)
{
    for (const StatusCase &c : kStatusCases) {
        SCOPED_TRACE(c.what);
        // The handle is not reset between rows, so a row also shows that its record replaces the
        // state and counters of the row before.
        inject({chipRec(c.chipState, c.tx, c.rx)});
        // The odd start value makes a call that leaves the word unwritten fail, above all in the
        // row that expects 0.
        uint32_t status = 0xDEADBEEF;
        ASSERT_EQ(canOK, canifReadStatus(handle, &status));
        EXPECT_EQ(c.status, status);
    }
}

TEST_F(ReadTest, StatusWordFollowsBusOnAndOff)
{
    uint32_t status = 0;
    ASSERT_EQ(canOK, canifBusOn(handle));
    ASSERT_EQ(canOK, canifReadStatus(handle, &status));
    // The test injects no chip record here: the state follows from the bus on and bus off calls
    // themselves.
    EXPECT_EQ(canSTAT_ERROR_ACTIVE, status);
    ASSERT_EQ(canOK, canifBusOff(handle));
    ASSERT_EQ(canOK, canifReadStatus(handle, &status));
    EXPECT_EQ(canSTAT_BUS_OFF, status);
}

TEST_F(ReadTest, StatusWordShowsQueuesAndOverruns)
{
    inject({chipRec(8, 0, 0)});
    uint32_t status = 0;
    ASSERT_EQ(canOK, canifReadStatus(handle, &status));
    // A baseline without pending or overrun flags, so what appears later comes from the steps
    // below.
    EXPECT_EQ(canSTAT_ERROR_ACTIVE, status);

    // A frame that waits for its acknowledgement; reads are held so that nothing the driver
    // may answer on its own is seen yet.
    int hold = failReads(ERROR_NOT_READY);
    const uint8_t data[1] = {0x11};
    ASSERT_EQ(canOK, canifWrite(handle, 0x5, data, 1, canMSG_STD));
    ASSERT_EQ(canOK, canifReadStatus(handle, &status));
    EXPECT_EQ(canSTAT_ERROR_ACTIVE | canSTAT_TX_PENDING, status);
    // The reads have to work again before the acknowledgement is injected, or the status call
    // could not take it in and the frame would stay pending.
    carddrv_rule_remove(hold);
    inject({frameRec(0x5, 1, DRVF_TX_ACK)});
    // Reading the status drains the driver first. The acknowledgement is counted off during that
    // drain, so the pending flag is gone from the very word this call returns.
    ASSERT_EQ(canOK, canifReadStatus(handle, &status));
    EXPECT_EQ(canSTAT_ERROR_ACTIVE, status) << "the acknowledgement was read";
    EXPECT_EQ(rec->rasomRead, rec->rasomWrite) << "and not delivered";

    // A frame the driver reports after an overrun.
    inject({frameRec(0x1, 0, DRVF_OVERRUN)});
    ASSERT_EQ(canOK, canifReadStatus(handle, &status));
    // One record causes three flags: the frame waiting in the ring gives the pending flag, and its
    // overrun mark sets both the hardware and the software overrun.
    EXPECT_EQ(canSTAT_ERROR_ACTIVE | canSTAT_RX_PENDING | canSTAT_HW_OVERRUN | canSTAT_SW_OVERRUN, status);
    ReadOut o;
    // Taking the frame out of the ring clears the pending flag and nothing else.
    ASSERT_EQ(canOK, canifRead(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time));
    ASSERT_EQ(canOK, canifReadStatus(handle, &status));
    EXPECT_EQ(canSTAT_ERROR_ACTIVE | canSTAT_HW_OVERRUN | canSTAT_SW_OVERRUN, status)
        << "overruns stay until cleared";
}

TEST_F(ReadTest, ReadStatusRefusesANullPointerFirst)
{
    EXPECT_EQ(canERR_PARAM, canifReadStatus(handle, nullptr));
    // The pointer is checked before the handle and, after the unload below, before the library
    // state. The last call has a valid pointer and so gets as far as the library check.
    EXPECT_EQ(canERR_PARAM, canifReadStatus(-1, nullptr));
    canifUnloadLibrary();
    EXPECT_EQ(canERR_PARAM, canifReadStatus(0, nullptr));
    uint32_t status = 0;
    EXPECT_EQ(canERR_NOT_INITIALISED, canifReadStatus(0, &status));
}

TEST_F(ReadTest, ErrorCountersAreReadNotCleared)
{
    // Two frames marked with an overrun make the count 2, and the chip record brings the counters
    // 130 and 12.
    inject({frameRec(0x1, 0, DRVF_OVERRUN), frameRec(0x2, 0, DRVF_OVERRUN), chipRec(2, 130, 12)});
    // A second round with the same numbers shows that reading does not reset them.
    for (int round = 0; round < 2; round++) {
        uint32_t tx = 0, rx = 0, overruns = 0;
        ASSERT_EQ(canOK, canifReadErrorCounters(handle, &tx, &rx, &overruns));
        EXPECT_EQ(130u, tx);
        EXPECT_EQ(12u, rx);
        EXPECT_EQ(2u, overruns);
    }
    uint32_t rx = 0;
    // Each result pointer may be null by itself, and all three may be null together.
    EXPECT_EQ(canOK, canifReadErrorCounters(handle, nullptr, &rx, nullptr));
    EXPECT_EQ(12u, rx);
    EXPECT_EQ(canOK, canifReadErrorCounters(handle, nullptr, nullptr, nullptr));
}

TEST_F(ReadTest, ChipStateRequestIsAnsweredByARecord)
{
    // This sets only what the driver will answer. The handle learns of it when the request has
    // made the driver queue a record and the status call has read that record.
    ASSERT_EQ(0, carddrv_channel_set_chip_state(kBase, 0, 0, 4, 100, 2));
    EXPECT_EQ(canOK, canifRequestChipStatus(handle));
    // The search gives the position of the log entry, so a result of 0 or more means that the
    // request reached the driver.
    EXPECT_GE(carddrv_log_find(CARDDRV_OP_CONTROL, TRNX_IOCTL_REQUEST_CHIP_STATE, 0), 0);
    uint32_t status = 0;
    ASSERT_EQ(canOK, canifReadStatus(handle, &status));
    EXPECT_EQ(canSTAT_ERROR_WARNING | canSTAT_TX_ERR | canSTAT_RX_ERR, status);
}

TEST_F(ReadTest, FailedRequestsAreMapped)
{
    // Pairs the control code that is made to fail with the call that sends it, so that both
    // requests run through the same list of errors.
    const struct {
        uint32_t code;
        int32_t (*request)(int32_t);
    } requests[] = {
        {TRNX_IOCTL_REQUEST_CHIP_STATE, canifRequestChipStatus},
        {TRNX_IOCTL_REQUEST_STATISTIC, canifRequestBusStatistics},
    };
    const struct {
        uint32_t systemError;
        int32_t result;
    } errors[] = {
        {ERROR_GEN_FAILURE, canERR_HARDWARE},
        {ERROR_INVALID_FUNCTION, canERR_NOT_IMPLEMENTED},
        {ERROR_ACCESS_DENIED, canOK}, // the handle does not ask to see access refusals
    };
    for (const auto &r : requests) {
        for (const auto &e : errors) {
            SCOPED_TRACE(testing::Message() << std::hex << r.code << " " << e.systemError);
            int rule = carddrv_fail_control(kDevice, r.code, 0, e.systemError);
            EXPECT_EQ(e.result, r.request(handle));
            // The hit count proves that the request was sent and did fail. Without it the
            // access-denied row, which expects canOK, would pass even if the rule had not matched.
            EXPECT_EQ(1u, carddrv_rule_hits(rule));
            // A rule left in place would still match in the next round and could answer with the
            // old error.
            carddrv_rule_remove(rule);
        }
    }
}

} // namespace
