/* canifReadEvent: raw driver records in raw event mode; canifFlushReceiveQueue. */
#include "read_fixture.h"

namespace {

// Checks reading raw driver records and flushing what has been received. With MODE_RAW_EVENTS set,
// canifReadEvent copies one record of DRIVER_EVENT_SIZE bytes to the caller without applying it,
// so the ring and the handle's state stay as they were. The tests put records into the simulated
// device, read them back and compare bytes; rules added to that device make reads fail or come up
// short. The flush tests place frames in both the ring and the driver, to see what becomes of
// each.
TEST_F(ReadTest, ReadEventNeedsRawModeAndABuffer)
{
    inject({frameRec(0x1)});
    uint8_t buffer[DRIVER_EVENT_SIZE];
    // The two refusals have one cause each: here the buffer is good but the mode flag is missing,
    // below the flag is set but the buffer is null.
    EXPECT_EQ(canERR_PARAM, canifReadEvent(handle, buffer));
    rec->modeFlags |= MODE_RAW_EVENTS; // canifIoCtl sets it for the host
    EXPECT_EQ(canERR_PARAM, canifReadEvent(handle, nullptr));
    EXPECT_EQ(1u, driverQueued()) << "a refused read reads nothing";
}

TEST_F(ReadTest, ReadEventHandsOutRecordsAsTheyAre)
{
    rec->modeFlags |= MODE_RAW_EVENTS;
    const Rec chip = chipRec(1, 255, 7);
    const Rec frame = frameRec(0x80001234, 12, DRVF_OVERRUN, 0x50, 0xFFFFFFF0);
    Rec odd = head(9, 0x12345678);
    // The first 8 bytes stay as head wrote them. The rest is filler, so the record can only come
    // back intact if it is copied without being interpreted.
    memset(odd.b + 8, 0xA5, sizeof odd.b - 8);
    inject({chip, frame, odd});
    const uint32_t chipBefore = rec->chipState;

    const Rec *wants[] = {&chip, &frame, &odd};
    for (const Rec *want : wants) {
        // Two bytes longer than a record and filled with 0xCC, so a write past the record's end
        // shows.
        uint8_t buffer[DRIVER_EVENT_SIZE + 2];
        memset(buffer, 0xCC, sizeof buffer);
        ASSERT_EQ(canOK, canifReadEvent(handle, buffer));
        EXPECT_EQ(0, memcmp(buffer, want->b, DRIVER_EVENT_SIZE));
        EXPECT_EQ(0xCC, buffer[DRIVER_EVENT_SIZE]) << "exactly one record";
    }
    EXPECT_EQ(chipBefore, rec->chipState) << "nothing is applied to the handle";
    // The second record carried DRVF_OVERRUN, which must not be counted here.
    EXPECT_EQ(0u, rec->overrunCount);
    EXPECT_EQ(rec->rasomRead, rec->rasomWrite);

    uint8_t buffer[DRIVER_EVENT_SIZE];
    EXPECT_EQ(canERR_NO_MESSAGE, canifReadEvent(handle, buffer));
}

TEST_F(ReadTest, ReadEventReportsTheDevicesErrors)
{
    rec->modeFlags |= MODE_RAW_EVENTS;
    const struct {
        uint32_t systemError;
        int32_t result;
    } cases[] = {
        {ERROR_NOT_READY, canERR_NO_MESSAGE},
        {ERROR_FILE_NOT_FOUND, canERR_HARDWARE},
        {ERROR_GEN_FAILURE, canERR_HARDWARE},
        {ERROR_BUSY, canERR_INTERNAL_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.systemError);
        int rule = failReads(c.systemError);
        // The text of the case before must go, or its trace would be found again.
        sxplat_debug_clear();
        uint8_t buffer[DRIVER_EVENT_SIZE];
        EXPECT_EQ(c.result, canifReadEvent(handle, buffer));
        // Both sides are truth values: the trace must be there for ERROR_BUSY and absent for the
        // other three errors.
        EXPECT_EQ(c.result == canERR_INTERNAL_ERROR, debugText().find("RX vErr=120\n") != std::string::npos);
        carddrv_rule_remove(rule);
    }
}

TEST_F(ReadTest, ShortRecordReadsAsZeros)
{
    rec->modeFlags |= MODE_RAW_EVENTS;
    inject({frameRec(0x1234, 8, 0, 0x60)});
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_READ;
    // The device hands over 10 bytes of the record and reports 10 as the length read.
    rule.replyLimit = 10;
    rule.returned = 10;
    carddrv_rule_add(&rule);
    uint8_t buffer[DRIVER_EVENT_SIZE];
    memset(buffer, 0xCC, sizeof buffer);
    ASSERT_EQ(canOK, canifReadEvent(handle, buffer));
    Rec want = frameRec(0x1234, 8, 0, 0x60);
    // The id starts at offset 8, so the cut falls in its middle: two of its bytes arrive, and the
    // flags, length and data are expected as zeros.
    memset(want.b + 10, 0, DRIVER_EVENT_SIZE - 10);
    EXPECT_EQ(0, memcmp(buffer, want.b, DRIVER_EVENT_SIZE)) << "no stale bytes of the caller's buffer";
}

/* ---- canifFlushReceiveQueue ------------------------------------------------------------------------ */

TEST_F(ReadTest, FlushEmptiesTheDriverAndTheRing)
{
    // The ring must be filled first, because fillRing reads until the driver is empty and would
    // take frame 3 along.
    fillRing({frameRec(0x1), frameRec(0x2)});
    inject({frameRec(0x3)});
    EXPECT_EQ(canOK, canifFlushReceiveQueue(handle));
    EXPECT_EQ(0u, driverQueued());
    ReadOut o;
    // canifRead looks in the ring and then in the device, so this result covers both.
    EXPECT_EQ(canERR_NO_MESSAGE, canifRead(handle, &o.id, o.msg, &o.dlc, &o.flags, &o.time));
}

TEST_F(ReadTest, FailedFlushStillEmptiesTheRing)
{
    fillRing({frameRec(0x1)});
    inject({frameRec(0x2)});
    carddrv_fail_control(kDevice, TRNX_IOCTL_FLUSH_RX_QUEUE, 0, ERROR_GEN_FAILURE);
    EXPECT_EQ(canERR_HARDWARE, canifFlushReceiveQueue(handle));
    // Equal indices mean an empty ring, although the driver refused its part of the flush.
    EXPECT_EQ(rec->rasomRead, rec->rasomWrite);
    EXPECT_EQ(1u, driverQueued()) << "what the driver kept stays there";
}

} // namespace
