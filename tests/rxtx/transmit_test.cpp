/* Transmit: frames and delay commands encoded into the records the driver takes, the checks
 * before anything is written, the acknowledgement count, queue full and the waits. */
#include <chrono>
#include <thread>

#include "canio.h"
#include "common/wait_until.h"
#include "driver_poll.h"
#include "rxtx_fixture.h"
#include "transmit.h"

namespace {

// No two bytes are equal, so a piece copied from the wrong offset, repeated or left out changes
// the record. The 64 bytes are the longest CAN FD payload.
const uint8_t kData[64] = {
    0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf,
    0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xbb, 0xbc, 0xbd, 0xbe, 0xbf,
    0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xcb, 0xcc, 0xcd, 0xce, 0xcf,
    0xd0, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xdb, 0xdc, 0xdd, 0xde, 0xdf,
};

// Renders the whole record, so that a failed comparison prints every byte of both sides and not
// just the fact that they differ.
std::string hex(const Rec &r)
{
    std::string s;
    char b[4];
    for (uint8_t byte : r.b) {
        snprintf(b, sizeof b, "%02x ", byte);
        s += b;
    }
    return s;
}

/* ---- Encoding ------------------------------------------------------------------------------------------- */

struct EncodeCase {
    const char *what;
    uint32_t modeAdd;   /* added to the handle's modeFlags (0x100, CAN FD) */
    uint32_t flags;
    uint32_t id;
    uint32_t dlc;
    // When false, the write gets a null data pointer, which is accepted for remote frames, delay
    // commands and length 0.
    bool withData;
    /* expected */
    uint8_t tag;
    // Bit 31 marks an extended identifier: 0x1234567 is expected as 0x81234567. A delay command
    // has no identifier and carries 0xFFFFFFFF.
    uint32_t wireId;
    // The table shows how the bits combine: 0x40 asks for an acknowledgement, 0x80 for an echo,
    // 0x20 marks CAN FD and 0x10 a remote frame. An echo on top of the acknowledgement thus gives
    // 0xC0, and error frames ask for neither.
    uint8_t driverFlags;
    // The length byte can differ from the data carried: a DLC of 15 under MODE_LARGE_DLC stays 15
    // while only 8 bytes follow, and an error frame is written with 0 whatever length was passed.
    uint8_t length;
    uint8_t flags2;
    uint32_t dataBytes[5]; /* data bytes of each record, in order (0 ends the list after the first) */
};

// The first record holds up to 8 data bytes and each continuation up to 14. A 24-byte frame
// therefore splits into 8 + 14 + 2, and a 64-byte frame into 8 + 4 * 14, five records in all. The
// lengths around these borders are the cases to keep when the table changes.
const EncodeCase kEncodeCases[] = {
    {"standard", 0, 0x2, 0x123, 8, true, 10, 0x123, 0x40, 8, 0, {8}},
    {"extended, short", 0, 0x4, 0x1234567, 3, true, 10, 0x81234567, 0x40, 3, 0, {3}},
    {"no kind, handle default standard", 0, 0, 0x7FF, 1, true, 10, 0x7FF, 0x40, 1, 0, {1}},
    {"no kind, handle default extended", MODE_EXT_DEFAULT, 0, 0x7FF, 1, true, 10, 0x800007FF, 0x40, 1, 0, {1}},
    {"remote without data", 0, 0x3, 0x10, 8, false, 10, 0x10, 0x50, 8, 0, {0}},
    {"driver bit 0x08", 0, 0xA, 0x10, 0, true, 10, 0x10, 0x48, 0, 0, {0}},
    {"driver bit 0x04", 0, 0x12, 0x10, 0, true, 10, 0x10, 0x44, 0, 0, {0}},
    {"ignored bits", 0, 0x10000642, 0x10, 2, true, 10, 0x10, 0x40, 2, 0, {2}},
    {"error frame", 0, 0x22, 0x10, 8, true, 10, 0x10, 0x01, 0, 0, {0}},
    {"no acknowledgement asked", MODE_NO_TX_ACK, 0x2, 0x10, 2, true, 10, 0x10, 0x00, 2, 0, {2}},
    {"echo asked", MODE_DELIVER_TX_ECHO, 0x2, 0x10, 2, true, 10, 0x10, 0xC0, 2, 0, {2}},
    {"large DLC", MODE_LARGE_DLC, 0x2, 0x10, 15, true, 10, 0x10, 0x40, 15, 0, {8}},
    {"delay command", 0, 0x100, 0x55, 1000, false, 13, 0xFFFFFFFF, 0x40, 4, 0, {0}},
    {"FD 0", 0, 0x10002, 0x20, 0, false, 10, 0x20, 0x60, 0, 0, {0}},
    {"FD 5", 0, 0x10002, 0x20, 5, true, 10, 0x20, 0x60, 5, 0, {5}},
    {"FD 8", 0, 0x10002, 0x20, 8, true, 10, 0x20, 0x60, 8, 0, {8}},
    {"FD 12", 0, 0x10002, 0x20, 12, true, 10, 0x20, 0x60, 12, 0, {8, 4}},
    {"FD 16", 0, 0x10002, 0x20, 16, true, 10, 0x20, 0x60, 16, 0, {8, 8}},
    {"FD 20", 0, 0x10002, 0x20, 20, true, 10, 0x20, 0x60, 20, 0, {8, 12}},
    {"FD 24", 0, 0x10002, 0x20, 24, true, 10, 0x20, 0x60, 24, 0, {8, 14, 2}},
    {"FD 32", 0, 0x10002, 0x20, 32, true, 10, 0x20, 0x60, 32, 0, {8, 14, 10}},
    {"FD 48", 0, 0x10002, 0x20, 48, true, 10, 0x20, 0x60, 48, 0, {8, 14, 14, 12}},
    {"FD 64", 0, 0x10002, 0x20, 64, true, 10, 0x20, 0x60, 64, 0, {8, 14, 14, 14, 14}},
    {"FD flag, extended", 0, 0x30004, 0x1FFFFFFF, 20, true, 10, 0x9FFFFFFF, 0x60, 20, 0x01, {8, 12}},
    {"FD error frame", 0, 0x10022, 0x20, 64, true, 10, 0x20, 0x21, 0, 0, {0}},
};

using TransmitTest = RxTxTest;
using ThreadedTransmitTest = RxTxTest;

TEST_F(TransmitTest, FramesBecomeTheExactRecords)
{
    const uint32_t baseMode = rec->modeFlags;
    for (const EncodeCase &c : kEncodeCases) {
        SCOPED_TRACE(c.what);
        // Built from the saved mode each time, so that one case's additions don't leak into the
        // next.
        rec->modeFlags = baseMode | c.modeAdd;
        ASSERT_EQ(canOK, canifWrite(handle, c.id, c.withData ? kData : nullptr, c.dlc, c.flags));
        // Taking the records also empties the driver's queue, so the next case sees its own
        // records only.
        std::vector<Rec> got = taken();

        std::vector<Rec> want;
        Rec first = head(c.tag, 0, c.flags2);
        put32(first.b + 8, c.wireId);
        first.b[12] = c.driverFlags;
        first.b[13] = c.length;
        // A delay command carries its delay as a 32-bit number where a frame has its data; 1000
        // appears as e8 03 00 00 in the trace checked below.
        if (c.tag == 13) {
            put32(first.b + 14, c.dlc);
        } else {
            memcpy(first.b + 14, kData, c.dataBytes[0]);
        }
        want.push_back(first);
        // The offset continues where the first record stopped. For 20 bytes, the single
        // continuation starts at offset 8 and copies 12 bytes, up to offset 20.
        uint32_t at = c.dataBytes[0];
        for (int k = 1; k < 5 && c.dataBytes[k] != 0; k++) {
            Rec cont = head(20, 0, c.flags2);
            memcpy(cont.b + 8, kData + at, c.dataBytes[k]);
            at += c.dataBytes[k];
            want.push_back(cont);
        }
        // Fatal on a mismatch, because the loop below indexes both lists with the same counter.
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < want.size(); i++) {
            EXPECT_EQ(hex(want[i]), hex(got[i])) << "record " << i;
        }
        drainRing();
    }
    EXPECT_EQ(1u, countOf(debugText(), "Tx message 00000123 L=08 F=40 F2=00 [a0 a1 a2 a3 a4 a5 a6 a7]\n"));
    EXPECT_EQ(1u, countOf(debugText(), "Tx message ffffffff L=04 F=40 F2=00 [e8 03 00 00 00 00 00 00]\n"));
    EXPECT_EQ(0u, countOf(debugText(), "Tx message 00000020")) << "CAN FD frames are not traced";
}

// The flag under test is 0x1000000, sent along with the standard identifier bit 0x2. Without the
// capability it is refused as unsupported rather than as a bad parameter.
TEST_F(TransmitTest, TransmitOnlyFlagNeedsTheCapability)
{
    EXPECT_EQ(canERR_UNSUPPORTED_FEATURE, canifWrite(handle, 1, kData, 1, 0x1000002));
    /* tested before the receive-only flags */
    EXPECT_EQ(canERR_UNSUPPORTED_FEATURE, canifWrite(handle, 1, kData, 1, 0x1040002));
    rec->capabilities |= canCHANNEL_CAP_TX_ONLY_FLAG;
    ASSERT_EQ(canOK, canifWrite(handle, 1, kData, 1, 0x1000002));
    // 0x1030002 adds CAN FD and its 0x20000 flag, so flags2 becomes 0x04 | 0x01 = 0x05. Twelve
    // bytes need two records, which with the classic frame before makes three.
    ASSERT_EQ(canOK, canifWrite(handle, 1, kData, 12, 0x1030002));
    std::vector<Rec> got = taken();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(0x04, got[0].b[3]);
    EXPECT_EQ(0x05, got[1].b[3]);
    EXPECT_EQ(20, got[2].b[0]);
    EXPECT_EQ(0x05, got[2].b[3]) << "continuations carry the frame's flags2";
}

/* ---- Refusals -------------------------------------------------------------------------------------------- */

TEST_F(TransmitTest, RefusedBeforeAnythingIsWritten)
{
    const struct {
        const char *what;
        // Bits taken away from the handle's mode; clearing MODE_CAN_FD turns it into a classic
        // handle for the last case.
        uint32_t modeClear;
        uint32_t flags;
        uint32_t dlc;
        bool withData;
        int32_t result;
    } cases[] = {
        {"no data with a length", 0, 0x2, 4, false, canERR_PARAM},
        {"delay 0", 0, 0x100, 0, false, canERR_PARAM},
        {"delay 1001", 0, 0x100, 1001, false, canERR_PARAM},
        {"delay with another flag", 0, 0x102, 5, false, canERR_PARAM},
        {"classic 9", 0, 0x2, 9, true, canERR_PARAM},
        {"FD 9", 0, 0x10002, 9, true, canERR_PARAM},
        {"FD 25", 0, 0x10002, 25, true, canERR_PARAM},
        {"FD 65", 0, 0x10002, 65, true, canERR_PARAM},
        {"FD remote", 0, 0x10003, 8, true, canERR_PARAM},
        {"both identifier kinds", 0, 0x6, 1, true, canERR_PARAM},
        {"FD flag without FD", 0, 0x20002, 1, true, canERR_PARAM},
        {"receive-only 0x40000", 0, 0x40002, 1, true, canERR_PARAM},
        {"receive-only 0x2000000", 0, 0x2000002, 1, true, canERR_PARAM},
        {"receive-only 0x4000000", 0, 0x4000002, 1, true, canERR_PARAM},
        {"FD on a classic handle", MODE_CAN_FD, 0x10002, 8, true, canERR_PARAM},
    };
    const uint32_t baseMode = rec->modeFlags;
    // Starting from a count other than 0 makes both a wrong increment and a wrong reset visible
    // after a refused write.
    rec->txCounter = 3;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        rec->modeFlags = baseMode & ~c.modeClear;
        EXPECT_EQ(c.result, canifWrite(handle, 0x10, c.withData ? kData : nullptr, c.dlc, c.flags));
        EXPECT_EQ(0u, carddrv_tx_count(kBase, 0, 0));
        EXPECT_EQ(3u, rec->txCounter);
    }
    // Each text is expected once over the whole table, because it contains the arguments of a
    // single case: length 4 without data, and classic length 9.
    std::string log = debugText();
    EXPECT_EQ(1u, countOf(log, "canERR_PARAM: If msg is NULL then dlc must be 0, unless it is a remote frame or a "
                               "message delay command 0x0 (msg), 4 (dlc), 0x2 (flag)"));
    EXPECT_EQ(1u, countOf(log, "canERR_PARAM: DLC (9) for CAN needs to be less than 9, flags:0x2."));

    // Starts again from the saved mode, since the last case left the handle without CAN FD. The
    // same length 9 was refused above.
    rec->modeFlags = baseMode | MODE_LARGE_DLC;
    EXPECT_EQ(canOK, canifWrite(handle, 0x10, kData, 9, 0x2)) << "large DLC takes any classic length";
}

TEST_F(TransmitTest, DelayCommandNeedsTheFirmwareInBothBlocks)
{
    // Bit 0 is cleared in one block at a time, and put back before the other is tried, so each
    // refusal has just one possible cause.
    rec->fwCaps2[0] &= ~1u;
    EXPECT_EQ(canERR_NOT_IMPLEMENTED, canifWrite(handle, 0, nullptr, 10, 0x100));
    EXPECT_EQ(1u, countOf(debugText(), "0x1 vs 0x0 vs 0x1\n"));
    rec->fwCaps2[0] |= 1u;
    rec->fwCaps1[0] &= ~1u;
    EXPECT_EQ(canERR_NOT_IMPLEMENTED, canifWrite(handle, 0, nullptr, 10, 0x100));
    EXPECT_EQ(0u, carddrv_tx_count(kBase, 0, 0));
}

TEST_F(TransmitTest, LibraryAndHandleChecks)
{
    // A negative number, 64 and the number next to the open handle are all refused with the same
    // code while the library is loaded.
    EXPECT_EQ(canERR_INVALID_HANDLE, canifWrite(-1, 1, kData, 1, 0x2));
    EXPECT_EQ(canERR_INVALID_HANDLE, canifWrite(64, 1, kData, 1, 0x2));
    EXPECT_EQ(canERR_INVALID_HANDLE, canifWrite(handle + 1, 1, kData, 1, 0x2));
    EXPECT_EQ(canERR_INVALID_HANDLE, canifWriteSync(handle + 1, 0));
    EXPECT_EQ(canERR_INVALID_HANDLE, canifFlushTransmitQueue(64));
    // From here on, the missing library is reported for handle 0 instead of a handle error.
    canifUnloadLibrary();
    EXPECT_EQ(canERR_NOT_INITIALISED, canifWrite(0, 1, kData, 1, 0x2));
    EXPECT_EQ(canERR_PARAM, canifWrite(0, 1, nullptr, 4, 0x2)) << "the data check comes first";
    EXPECT_EQ(canERR_NOT_INITIALISED, canifWriteSync(0, 0));
    EXPECT_EQ(canERR_NOT_INITIALISED, canifFlushTransmitQueue(0));
}

/* ---- Results of the write ---------------------------------------------------------------------------------- */

TEST_F(TransmitTest, FullQueueTakesNothing)
{
    // A frame is queued whole or not at all. The 64-byte frame needs five records and leaves the
    // queue empty, while 48 bytes make 8 + 14 + 14 + 12, exactly four, after which even a
    // one-record frame is refused.
    ASSERT_EQ(0, carddrv_channel_set_tx_capacity(kBase, 0, 0, 4));
    EXPECT_EQ(canERR_TX_QUEUE_FULL, canifWrite(handle, 1, kData, 64, 0x10002)) << "five records do not fit in four";
    EXPECT_EQ(0u, carddrv_tx_count(kBase, 0, 0));
    EXPECT_EQ(canOK, canifWrite(handle, 1, kData, 48, 0x10002));
    EXPECT_EQ(canERR_TX_QUEUE_FULL, canifWrite(handle, 1, kData, 1, 0x2));
    EXPECT_EQ(4u, carddrv_tx_count(kBase, 0, 0));

    // With reads held back, no acknowledgement can change the count between the copy and the
    // comparison below.
    int hold = holdReads();
    ASSERT_GE(hold, 0);
    ASSERT_EQ(0, carddrv_channel_set_tx_capacity(kBase, 0, 0, 0));
    const uint32_t counted = rec->txCounter; /* the frame taken above waits off bus, unacknowledged */
    EXPECT_EQ(canERR_TX_QUEUE_FULL, canifWrite(handle, 1, kData, 1, 0x2));
    EXPECT_EQ(counted, rec->txCounter);
}

TEST_F(TransmitTest, FailedWriteIsMapped)
{
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    // The rule makes the driver's write itself fail, after the library's own checks have passed.
    // The frame must not be counted then, because no acknowledgement would ever take it off again.
    rule.op = CARDDRV_OP_WRITE;
    rule.fail = 1;
    rule.error = ERROR_GEN_FAILURE;
    ASSERT_GE(carddrv_rule_add(&rule), 0);
    EXPECT_EQ(canERR_HARDWARE, canifWrite(handle, 1, kData, 1, 0x2));
    EXPECT_EQ(1u, countOf(debugText(), "TX vErr=203\n"));
    EXPECT_EQ(0u, rec->txCounter);

    /* A device that is gone: the handle's device closed under it. */
    carddrv_rules_clear();
    // The real device handle is kept aside and put back at the end, so that the teardown still
    // closes it.
    HANDLE device = rec->fileHandle;
    rec->fileHandle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(canERR_HARDWARE, canifWrite(handle, 1, kData, 1, 0x2));
    rec->fileHandle = device;
}

/* ---- Counting and acknowledgements ------------------------------------------------------------------------------ */

TEST_F(TransmitTest, CountedFramesAreThoseTheDriverAcknowledges)
{
    // A frame is counted only if an acknowledgement will be matched to it. Raw event mode and
    // MODE_NO_TX_ACK leave the count alone, and an error frame counts on hardware type 48 but not
    // on type 2.
    const struct {
        const char *what;
        uint32_t modeAdd;
        uint32_t hwType;
        uint32_t flags;
        uint32_t dlc;
        uint32_t counted;
    } cases[] = {
        {"frame", 0, 48, 0x2, 1, 1},
        {"CAN FD frame", 0, 48, 0x10002, 64, 1},
        {"delay command", 0, 48, 0x100, 5, 1},
        {"error frame", 0, 48, 0x20, 0, 1},
        {"error frame, hardware type 2", 0, 2, 0x20, 0, 0},
        {"raw event mode", MODE_RAW_EVENTS, 48, 0x2, 1, 0},
        {"no acknowledgement asked", MODE_NO_TX_ACK, 48, 0x2, 1, 0},
    };
    acknowledgingPeer();
    // The peer acknowledges at once, so without the hold a count could drop back to 0 before it is
    // compared.
    int hold = holdReads();
    ASSERT_GE(hold, 0);
    const uint32_t baseMode = rec->modeFlags;
    const uint32_t baseType = rec->hwType;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        rec->modeFlags = baseMode | c.modeAdd;
        rec->hwType = c.hwType;
        rec->txCounter = 0;
        ASSERT_EQ(canOK, canifWrite(handle, 1, kData, c.dlc, c.flags));
        EXPECT_EQ(c.counted, rec->txCounter);
    }
    // Mode and type go back to their saved values before the drain, which would otherwise run
    // under the last case's settings.
    rec->modeFlags = baseMode;
    rec->hwType = baseType;
    carddrv_rule_remove(hold);

    /* The acknowledgements were there all along; a drain counts them off. */
    rec->txCounter = 3;
    pollDriverEvents(rec);
    EXPECT_EQ(0u, rec->txCounter) << "four acknowledgements (none for error frames), and never below 0";
}

TEST_F(TransmitTest, AcknowledgementsAndEchoesAreDeliveredWhenAsked)
{
    acknowledgingPeer();
    ASSERT_EQ(canOK, canifWrite(handle, 0x321, kData, 2, 0x2));
    EXPECT_EQ(0u, rec->txCounter) << "acknowledged at once";
    EXPECT_EQ(0u, ringCount()) << "acknowledgements are not delivered by default";

    // Both kinds are switched on directly in the record. Each write then yields two ring entries,
    // the echo ahead of the acknowledgement.
    rec->modeFlags |= MODE_DELIVER_TX_ACK | MODE_DELIVER_TX_ECHO;
    ASSERT_EQ(canOK, canifWrite(handle, 0x321, kData, 2, 0x2));
    ASSERT_EQ(canOK, canifWrite(handle, 0x1234, kData, 20, 0x10004));
    EXPECT_EQ(0u, rec->txCounter);
    std::vector<RxRecord> got = drainRing();
    // Two entries for each of the two writes; fatal, since the checks below index up to 3.
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ(canMSG_STD | canMSG_TX_ECHO, got[0].flags);
    EXPECT_EQ(canMSG_STD | canMSG_TX_ACK, got[1].flags);
    EXPECT_EQ(0x321u, got[1].id);
    EXPECT_EQ(2u, got[1].length);
    EXPECT_EQ(0, memcmp(kData, got[1].data, 2));
    EXPECT_EQ(canMSG_EXT | canMSG_FD | canMSG_TX_ECHO, got[2].flags);
    EXPECT_EQ(canMSG_EXT | canMSG_FD | canMSG_TX_ACK, got[3].flags);
    EXPECT_EQ(0x1234u, got[3].id);
    EXPECT_EQ(20u, got[3].length);
    // 20 bytes come back as 8 in the first record and 12 in the second, so equality shows that
    // they were joined in order.
    EXPECT_EQ(0, memcmp(kData, got[3].data, 20)) << "with its continuation";
}

/* ---- Waiting for acknowledgements ------------------------------------------------------------------------------ */

TEST_F(TransmitTest, WriteSyncResults)
{
    acknowledgingPeer();
    EXPECT_EQ(canOK, canifWriteSync(handle, 0)) << "nothing outstanding";

    // The acknowledgement stays unread while the hold is in place, so the wait must run out, both
    // with a timeout of 0 and with 20 ms. Each timeout logs the count once, hence two lines.
    int hold = holdReads();
    ASSERT_GE(hold, 0);
    ASSERT_EQ(canOK, canifWrite(handle, 1, kData, 1, 0x2));
    ASSERT_EQ(1u, rec->txCounter);
    EXPECT_EQ(canERR_TIMED_OUT, canifWriteSync(handle, 0));
    EXPECT_EQ(canERR_TIMED_OUT, canifWriteSync(handle, 20));
    EXPECT_EQ(2u, countOf(debugText(), "h->txCounter = 1\n"));
    EXPECT_EQ(1u, rec->txCounter) << "frames stay counted";

    carddrv_rule_remove(hold);
    EXPECT_EQ(canOK, canifWriteSync(handle, 1000));
    EXPECT_EQ(0u, rec->txCounter);

    // Without acknowledgements there is nothing to wait for, so the call is refused even though
    // the count is 0.
    rec->modeFlags |= MODE_NO_TX_ACK;
    EXPECT_EQ(canERR_PARAM, canifWriteSync(handle, 1000));
}

TEST_F(ThreadedTransmitTest, WriteSyncWaitsForTheAcknowledgement)
{
    // The count is set by hand and the record injected by the thread, so no frame is written and
    // no second node is needed.
    rec->txCounter = 1;
    std::thread late([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Rec ack = frameRec(0x10, DRVF_TX_ACK, 0);
        carddrv_device_inject(kDevice, &ack, 1);
    });
    // A non-fatal check on purpose: leaving the test before the join would destroy a joinable
    // std::thread, which ends the process.
    EXPECT_EQ(canOK, canifWriteSync(handle, 5000));
    late.join();
    EXPECT_EQ(0u, rec->txCounter);
}

TEST_F(TransmitTest, FlushForgetsTheCount)
{
    // Keeps both frames counted until the flush, so that the flush alone brings the count from 2
    // to 0.
    int hold = holdReads();
    ASSERT_GE(hold, 0);
    ASSERT_EQ(canOK, canifWrite(handle, 1, kData, 1, 0x2));
    ASSERT_EQ(canOK, canifWrite(handle, 1, kData, 1, 0x2));
    ASSERT_EQ(2u, rec->txCounter);
    EXPECT_EQ(canOK, canifFlushTransmitQueue(handle));
    EXPECT_EQ(0u, rec->txCounter);
    CarddrvChannelState st;
    ASSERT_EQ(0, carddrv_channel_state(kBase, 0, 0, &st));
    EXPECT_EQ(1u, st.txFlushes);
    EXPECT_EQ(0u, st.txQueued);

    // Set again by hand, as the first flush has cleared it, to show that a failing request clears
    // it too.
    rec->txCounter = 2;
    ASSERT_GE(carddrv_fail_control(kDevice, TRNX_IOCTL_FLUSH_TX_QUEUE, 0, ERROR_GEN_FAILURE), 0);
    EXPECT_EQ(canERR_HARDWARE, canifFlushTransmitQueue(handle));
    EXPECT_EQ(0u, rec->txCounter) << "whatever the request's result";
}

/* ---- Close waits for what is still being sent ------------------------------------------------------------------- */

TEST_F(ThreadedTransmitTest, CloseOnBusWaitsForAcknowledgements)
{
    // Reads are logged only with the IO bit set, and the thread below depends on seeing one.
    carddrv_log_set_mask(CARDDRV_LOG_OPEN | CARDDRV_LOG_CONTROL | CARDDRV_LOG_IO);
    // Bit 0 of the state is what makes the close treat the handle as on bus and wait; the device
    // itself is not activated here.
    rec->state |= 1u;
    rec->txCounter = 1;
    std::thread late([] {
        /* Sent once the close has begun reading the device, so that it comes while the close
         * waits (a second at most) and not before, however the threads are scheduled. */
        sxtestWaitUntil([] { return carddrv_log_find(CARDDRV_OP_READ, 0, 0) >= 0; });
        Rec ack = frameRec(0x10, DRVF_TX_ACK, 0);
        carddrv_device_inject(kDevice, &ack, 1);
    });
    EXPECT_EQ(canOK, canifClose(handle));
    late.join();
    carddrv_log_set_mask(CARDDRV_LOG_OPEN | CARDDRV_LOG_CONTROL);

    /* The acknowledgement was read before the device was closed. */
    long close = carddrv_log_find(CARDDRV_OP_CLOSE, 0, 0);
    ASSERT_GE(close, 0);
    bool ackRead = false;
    // Only entries ahead of the close count. Byte 12 of a full-sized read holds the driver flags,
    // the same place where frameRec puts them.
    for (long i = 0; i < close; i++) {
        CarddrvLogEntry e;
        ASSERT_EQ(0, carddrv_log_get(size_t(i), &e));
        ackRead |= e.op == CARDDRV_OP_READ && e.returned == DRIVER_EVENT_SIZE && e.out[12] == DRVF_TX_ACK;
    }
    EXPECT_TRUE(ackRead);
    EXPECT_EQ(0u, countOf(debugText(), "h->txCounter")) << "no timeout";
}

TEST_F(TransmitTest, CloseOnBusGivesUpAfterASecond)
{
    rec->state |= 1u;
    rec->txCounter = 1;
    // The hold is never lifted, so the count stays at 1 and only the time limit can end the wait.
    // The close still succeeds and logs the count it gave up on.
    ASSERT_GE(holdReads(), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(canOK, canifClose(handle));
    auto waited = std::chrono::steady_clock::now() - start;
    // Only a lower bound is checked, so a slow machine can't fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    EXPECT_EQ(1u, countOf(debugText(), "h->txCounter = 1\n"));
}

TEST_F(TransmitTest, CloseOffBusDoesNotWait)
{
    rec->txCounter = 3;
    // Reads have to be logged here, or finding none below would prove nothing.
    carddrv_log_set_mask(CARDDRV_LOG_OPEN | CARDDRV_LOG_CONTROL | CARDDRV_LOG_IO);
    EXPECT_EQ(canOK, canifClose(handle));
    carddrv_log_set_mask(CARDDRV_LOG_OPEN | CARDDRV_LOG_CONTROL);
    // Three frames are still counted, yet with bit 0 of the state clear the close doesn't read the
    // device even once.
    EXPECT_EQ(-1, carddrv_log_find(CARDDRV_OP_READ, 0, 0));
    EXPECT_EQ(0u, countOf(debugText(), "h->txCounter"));
}

} // namespace
