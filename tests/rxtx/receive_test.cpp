/* Driver records in: flag mapping, frames into the receive ring, CAN FD continuations, overflow,
 * chip state and statistics, read statuses, and the polls. */
#include <thread>

#include "alloc_probe.h"
#include "canio.h"
#include "driver_poll.h"
#include "message_flags.h"
#include "status.h"
#include "rxtx_fixture.h"

namespace {

// Each byte is its offset plus 1, so a piece copied to the wrong place shows up, and no byte
// equals the 0 that the buffers are often filled with.
const uint8_t kPattern[64] = {
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10,
    0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20,
    0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f, 0x30,
    0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f, 0x40,
};

/* ---- Driver flags to message flags ------------------------------------------------------------------ */

struct RxFlagCase {
    const char *what;
    // As the driver sends it: bit 31 marks an extended identifier.
    uint32_t id;
    uint8_t flags;
    uint8_t flags2;
    uint32_t mode;
    // Sent frames still waiting for their acknowledgement, before the call; txAfter is the count
    // afterwards.
    uint32_t txBefore;
    bool delivered;
    // The complete word expected. The test does not look at it for a frame that is dropped.
    uint32_t msgFlags; /* when delivered */
    uint32_t txAfter;
    // The expected count. When it is not zero, both the hardware and the software overrun marks
    // must be set too.
    uint32_t overruns;
    // Whether both entries of errorFrameSeen must be set.
    bool errorSeen;
};

// The order of the decisions shows in the rows for 0xC0. The echo is checked first: with just
// acknowledgements asked for, the frame is dropped there and the counter stays 1. With just echoes
// asked for, it passes that check, the acknowledgement takes the counter to 0, and then the frame
// is dropped. An error frame loses its standard or extended bit, so 0x03 gives 0x20 + 0x600 =
// 0x620. The flags2 bit 0x08 takes 0x40 out of the word, but the frame is still counted off.
const RxFlagCase kRxFlagCases[] = {
    {"standard", 0x123, 0, 0, 0, 0, true, 0x2, 0, 0, false},
    {"extended", 0x80012345, 0, 0, 0, 0, true, 0x4, 0, 0, false},
    {"error frame drops the kind", 0x123, 0x01, 0, 0, 0, true, 0x20, 0, 0, true},
    {"error frame with overrun", 0x123, 0x03, 0, 0, 0, true, 0x620, 0, 1, true},
    {"overrun", 0x80000001, 0x02, 0, 0, 0, true, 0x604, 0, 1, false},
    {"remote", 0x123, 0x10, 0, 0, 0, true, 0x3, 0, 0, false},
    {"error frame, remote", 0x123, 0x11, 0, 0, 0, true, 0x21, 0, 0, true},
    {"ack dropped, counted off", 0x123, 0x40, 0, 0, 1, false, 0, 0, 0, false},
    {"ack delivered", 0x123, 0x40, 0, MODE_DELIVER_TX_ACK, 2, true, 0x42, 1, 0, false},
    {"ack never below zero", 0x123, 0x40, 0, MODE_DELIVER_TX_ACK, 0, true, 0x42, 0, 0, false},
    {"echo dropped, not counted", 0x123, 0x80, 0, 0, 1, false, 0, 1, 0, false},
    {"echo delivered", 0x123, 0x80, 0, MODE_DELIVER_TX_ECHO, 1, true, 0x82, 1, 0, false},
    {"echo and ack, echo dropped first", 0x123, 0xC0, 0, MODE_DELIVER_TX_ACK, 1, false, 0, 1, 0, false},
    {"echo and ack, ack dropped", 0x123, 0xC0, 0, MODE_DELIVER_TX_ECHO, 1, false, 0, 0, 0, false},
    {"echo and ack delivered", 0x123, 0xC0, 0, MODE_DELIVER_TX_ECHO | MODE_DELIVER_TX_ACK, 1, true, 0xC2, 0, 0,
     false},
    {"driver bit 0x04", 0x123, 0x04, 0, 0, 0, true, 0x12, 0, 0, false},
    {"driver bit 0x08", 0x123, 0x08, 0, 0, 0, true, 0x0A, 0, 0, false},
    {"CAN FD", 0x123, 0x20, 0, 0, 0, true, 0x10002, 0, 0, false},
    {"flags2 0x01", 0x123, 0x20, 0x01, 0, 0, true, 0x30002, 0, 0, false},
    {"flags2 0x02", 0x123, 0, 0x02, 0, 0, true, 0x40002, 0, 0, false},
    {"flags2 0x08 removes the ack", 0x123, 0x40, 0x08, MODE_DELIVER_TX_ACK, 1, true, 0x2000002, 0, 0, false},
    {"flags2 0x18", 0x123, 0, 0x18, 0, 0, true, 0x6000002, 0, 0, false},
    {"flags2 0x10 alone", 0x123, 0, 0x10, 0, 0, true, 0x2, 0, 0, false},
    {"flags2 0x20 without local acks", 0x123, 0, 0x20, 0, 0, true, 0x2, 0, 0, false},
    {"flags2 0x20 with local acks", 0x123, 0, 0x20, MODE_LOCAL_TX_ACK, 0, true, 0x10000002, 0, 0, false},
};

TEST(RxMessageFlags, DriverFlagsBecomeMessageFlags)
{
    for (const RxFlagCase &c : kRxFlagCases) {
        SCOPED_TRACE(c.what);
        HandleRecord rec;
        // A cleared record on the stack is enough, because the function needs neither an open
        // handle nor the driver.
        memset(&rec, 0, sizeof rec);
        rec.modeFlags = c.mode;
        rec.txCounter = c.txBefore;
        uint32_t id = c.id;
        // Starting from junk shows that the word is built afresh and not added to what was there.
        uint32_t flags = 0xDEADBEEF;
        EXPECT_EQ(c.delivered, rxMessageFlags(&rec, &id, c.flags, c.flags2, &flags));
        if (c.delivered) {
            EXPECT_EQ(c.msgFlags, flags);
        }
        // Bit 31 is taken off the identifier even when the frame is dropped.
        EXPECT_EQ(c.id & 0x7FFFFFFFu, id);
        EXPECT_EQ(c.txAfter, rec.txCounter);
        EXPECT_EQ(c.overruns, rec.overrunCount);
        EXPECT_EQ(c.overruns != 0, rec.hwOverrun != 0);
        EXPECT_EQ(c.overruns != 0, rec.swOverrun != 0);
        EXPECT_EQ(c.errorSeen, rec.errorFrameSeen[0] != 0 && rec.errorFrameSeen[1] != 0);
    }
}

/* The receive rules one after the other, as they read: the model the mapping is checked against. */
bool rxFlagsByTheRules(HandleRecord *rec, uint32_t id, uint8_t fl, uint8_t fl2, uint32_t *out)
{
    uint32_t f = (id & 0x80000000u) ? 0x4 : 0x2;
    if (fl & 0x01) {
        f = 0x20;
        rec->errorFrameSeen[0] = rec->errorFrameSeen[1] = 1;
    }
    if (fl & 0x02) {
        f |= 0x600;
        rec->overrunCount++;
        rec->hwOverrun = rec->swOverrun = 1;
    }
    if (fl & 0x10) {
        f |= 0x1;
    }
    if (fl & 0x80) {
        if (!(rec->modeFlags & 0x10)) {
            return false;
        }
        f |= 0x80;
    }
    if (fl & 0x40) {
        if (rec->txCounter != 0) {
            rec->txCounter--;
        }
        if (!(rec->modeFlags & 0x08)) {
            return false;
        }
        f |= 0x40;
    }
    f |= ((fl & 0x04) ? 0x10 : 0) | ((fl & 0x08) ? 0x08 : 0) | ((fl & 0x20) ? 0x10000 : 0);
    f |= ((fl2 & 0x01) ? 0x20000 : 0) | ((fl2 & 0x02) ? 0x40000 : 0);
    if (fl2 & 0x08) {
        f = (f | 0x2000000) & ~0x40u;
        if (fl2 & 0x10) {
            f |= 0x4000000;
        }
    }
    if ((fl2 & 0x20) && (rec->modeFlags & 0x200)) {
        f |= 0x10000000;
    }
    *out = f;
    return true;
}

TEST(RxMessageFlags, EveryFlagCombinationFollowsTheRules)
{
    const uint32_t modes[] = {0, MODE_DELIVER_TX_ACK, MODE_DELIVER_TX_ECHO, MODE_LOCAL_TX_ACK,
                              MODE_DELIVER_TX_ACK | MODE_DELIVER_TX_ECHO | MODE_LOCAL_TX_ACK};
    int mismatches = 0;
    for (uint32_t id : {0x123u, 0x80012345u}) {
        for (uint32_t mode : modes) {
            for (uint32_t txBefore : {0u, 2u}) {
                for (uint32_t fl = 0; fl < 256; fl++) {
                    for (uint32_t fl2 = 0; fl2 < 256; fl2++) {
                        HandleRecord got, want;
                        memset(&got, 0, sizeof got);
                        got.modeFlags = mode;
                        got.txCounter = txBefore;
                        want = got;
                        uint32_t gotId = id, gotFlags = 0, wantFlags = 0;
                        bool delivered = rxMessageFlags(&got, &gotId, (uint8_t)fl, (uint8_t)fl2, &gotFlags);
                        bool expected = rxFlagsByTheRules(&want, id, (uint8_t)fl, (uint8_t)fl2, &wantFlags);
                        bool same = delivered == expected && (!delivered || gotFlags == wantFlags) &&
                                    gotId == (id & 0x7FFFFFFFu) && got.txCounter == want.txCounter &&
                                    got.overrunCount == want.overrunCount && got.hwOverrun == want.hwOverrun &&
                                    got.swOverrun == want.swOverrun &&
                                    got.errorFrameSeen[0] == want.errorFrameSeen[0] &&
                                    got.errorFrameSeen[1] == want.errorFrameSeen[1];
                        if (!same && mismatches++ < 5) {
                            ADD_FAILURE() << std::hex << "id " << id << " flags " << fl << " flags2 " << fl2
                                          << " mode " << mode << " txCounter " << txBefore << ": delivered "
                                          << delivered << " flags " << gotFlags << ", by the rules " << expected
                                          << " flags " << wantFlags;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(0, mismatches);
}

/* ---- Frames into the ring --------------------------------------------------------------------------- */

using ReceiveTest = RxTxTest;
using ThreadedReceiveTest = RxTxTest;

TEST_F(ReceiveTest, FramesArriveInOrderWithConvertedTimes)
{
    // The second identifier has bit 31 set, so it arrives as 0x1ABCDE with the extended flag.
    // 250000 and 250001 ticks are 2500 and 2500.01 ms, and both become 2500.
    inject({frameRec(0x100, 0, 8, kPattern, 1000), frameRec(0x801ABCDE, 0, 3, kPattern + 8, 250000),
            frameRec(0x55, DRVF_FD, 8, kPattern + 16, 250001)});
    EXPECT_TRUE(pollDriverEvents(rec));
    std::vector<RxRecord> got = drainRing();
    ASSERT_EQ(3u, got.size());

    EXPECT_EQ(0x100u, got[0].id);
    EXPECT_EQ(canMSG_STD, got[0].flags);
    EXPECT_EQ(8u, got[0].length);
    EXPECT_EQ(0, memcmp(kPattern, got[0].data, 8));
    EXPECT_EQ(10u, got[0].time); /* 1000 ticks of 10 us in milliseconds */

    EXPECT_EQ(0x1ABCDEu, got[1].id);
    EXPECT_EQ(canMSG_EXT, got[1].flags);
    EXPECT_EQ(3u, got[1].length);
    EXPECT_EQ(0, memcmp(kPattern + 8, got[1].data, 3));
    EXPECT_EQ(2500u, got[1].time);

    EXPECT_EQ(canMSG_STD | canMSG_FD, got[2].flags);
    EXPECT_EQ(2500u, got[2].time); /* truncated */

    // The trace shows the record as the driver sent it: bit 31 is still in the identifier, and all
    // eight data bytes are printed although the length is 3.
    EXPECT_EQ(1u, countOf(debugText(), "Rx message 801abcde L=03 F=0000 [09 0a 0b 00 00 00 00 00]\n"));
    EXPECT_FALSE(pollDriverEvents(rec)) << "nothing left in the driver";
}

TEST_F(ReceiveTest, TimestampsWrapOnlyWhenTheCounterGoesAround)
{
    // From 0xFFFFFFF0 to 0x10 the counter falls by almost its whole range, which counts as a wrap.
    // From 0x10 to 11 it falls by 5, which does not. Taking that step for a second wrap would make
    // the time jump from 42949673 to 85899346 ms.
    inject({frameRec(1, 0, 0, nullptr, 0xFFFFFFF0), frameRec(2, 0, 0, nullptr, 0x10),
            frameRec(3, 0, 0, nullptr, 0x10 - 5), frameRec(4, 0, 0, nullptr, 0x20)});
    pollDriverEvents(rec);
    std::vector<RxRecord> got = drainRing();
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ(42949672u, got[0].time);
    EXPECT_EQ(42949673u, got[1].time) << "(0x10 + 2^32) x 10 / 1000";
    EXPECT_EQ(42949673u, got[2].time) << "a small step back is no second wrap";
    EXPECT_EQ(42949673u, got[3].time);
}

TEST_F(ReceiveTest, ClassicLengthAboveEightIsKeptOnlyWithLargeDlc)
{
    uint8_t buffer[64];
    uint32_t dlc = 0;

    // Length code 12 on a classic frame is stored as 8, because the handle has not asked for large
    // codes.
    inject({frameRec(0x10, 0, 12, kPattern)});
    pollDriverEvents(rec);
    std::vector<RxRecord> got = drainRing();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(8u, got[0].length);

    // The mode is looked at when a record is read, so it applies to the frame injected next.
    rec->modeFlags |= MODE_LARGE_DLC;
    inject({frameRec(0x11, 0, 12, kPattern)});
    pollDriverEvents(rec);
    got = drainRing();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(12u, got[0].length);
    /* The handle takes 64 bytes (CAN FD) but a classic frame brings 8: the host gets those 8
     * and nothing the driver did not send. */
    memset(buffer, 0xEE, sizeof buffer);
    unpackRxRecord(rec, &got[0], got[0].flags, nullptr, buffer, &dlc, nullptr, nullptr);
    // The length code and the number of bytes copied differ here: the host is told 12 but receives
    // 8 bytes.
    EXPECT_EQ(12u, dlc);
    EXPECT_EQ(0, memcmp(kPattern, buffer, 8));
    for (int i = 8; i < 64; i++) {
        ASSERT_EQ(0xEE, buffer[i]) << "byte " << i;
    }
}

TEST_F(ReceiveTest, UnpackHandsOutWhatTheHandleTakes)
{
    // Built by hand, so unpacking is tested without the driver and the ring.
    RxRecord frame;
    memset(&frame, 0, sizeof frame);
    frame.id = 0x321;
    frame.length = 64;
    frame.flags = canMSG_STD | canMSG_FD;
    memcpy(frame.data, kPattern, 64);
    frame.time = 99;

    uint8_t buffer[64];
    uint32_t id = 0, dlc = 0, flags = 0, time = 0;
    memset(buffer, 0, sizeof buffer);
    // The flags are handed in apart from the frame: the caller can add some, here the software
    // overrun, and what comes out is this argument and not the frame's own field.
    unpackRxRecord(rec, &frame, frame.flags | canMSG_SW_OVERRUN, &id, buffer, &dlc, &flags, &time);
    EXPECT_EQ(0x321u, id);
    EXPECT_EQ(64u, dlc);
    EXPECT_EQ(canMSG_STD | canMSG_FD | canMSG_SW_OVERRUN, flags);
    EXPECT_EQ(99u, time);
    EXPECT_EQ(0, memcmp(kPattern, buffer, 64));

    /* A classic handle takes 8 bytes of it. */
    rec->maxDataLength = 8;
    memset(buffer, 0, sizeof buffer);
    unpackRxRecord(rec, &frame, frame.flags, nullptr, buffer, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, memcmp(kPattern, buffer, 8));
    // The pattern has no zero byte, so a 0 here means that copying stopped after 8 bytes.
    EXPECT_EQ(0, buffer[8]);

    /* A remote frame has no data; a classic length code above 8 reads as 8 without large DLC. */
    frame.flags = canMSG_STD | canMSG_REMOTE;
    frame.length = 12;
    memset(buffer, 0, sizeof buffer);
    unpackRxRecord(rec, &frame, frame.flags, nullptr, buffer, &dlc, nullptr, nullptr);
    EXPECT_EQ(0, buffer[0]);
    EXPECT_EQ(8u, dlc);
    // With no result wanted at all, the call must simply return.
    unpackRxRecord(rec, &frame, frame.flags, nullptr, nullptr, nullptr, nullptr, nullptr);
}

/* ---- CAN FD continuations ------------------------------------------------------------------------------ */

TEST_F(ReceiveTest, FdFramesCollectTheirContinuations)
{
    // A frame record holds 8 data bytes and a continuation 14 more. Length 24 therefore needs two,
    // since 8 + 14 = 22 is too few, and length 64 needs exactly four: 8 + 4 x 14 = 64.
    const struct {
        uint8_t length;
        uint32_t continuations;
    } cases[] = {{12, 1}, {16, 1}, {20, 1}, {24, 2}, {32, 2}, {48, 3}, {64, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<Rec> recs{frameRec(0x80000042, DRVF_FD, c.length, kPattern, 500)};
        for (uint32_t k = 0; k < c.continuations; k++) {
            // The continuations start at offsets 8, 22, 36 and 50 of the pattern.
            recs.push_back(contRec(kPattern, 8 + 14 * k));
        }
        recs.push_back(frameRec(0x7, 0, 1, kPattern)); /* the next frame stays a frame of its own */
        inject(recs);
        pollDriverEvents(rec);
        std::vector<RxRecord> got = drainRing();
        ASSERT_EQ(2u, got.size());
        EXPECT_EQ(0x42u, got[0].id);
        EXPECT_EQ(canMSG_EXT | canMSG_FD, got[0].flags);
        EXPECT_EQ(c.length, got[0].length);
        EXPECT_EQ(0, memcmp(kPattern, got[0].data, c.length));
        // The time is that of the first record: 500 ticks of 10 us are 5 ms.
        EXPECT_EQ(5u, got[0].time);
        EXPECT_EQ(0x7u, got[1].id);
    }
}

TEST_F(ReceiveTest, FdFrameWithoutAllContinuationsIsDiscarded)
{
    // Two continuations are needed for 24 bytes and one is there, so 22 bytes have arrived when
    // the driver runs dry.
    inject({frameRec(0x42, DRVF_FD, 24, kPattern), contRec(kPattern, 8)});
    RxRecord frame;
    uint32_t kinds = 0;
    EXPECT_EQ(canERR_NO_MESSAGE, readDriverEvent(rec, &frame, &kinds));
    // The kinds tell which records were seen, not what was delivered: a frame is reported although
    // the call has none to return.
    EXPECT_EQ(EVENT_KIND_FRAME, kinds);
    EXPECT_EQ(0u, ringCount());
}

/* A frame that never becomes whole is lost, and the handle says so as for any lost frame: the
 * overrun is counted, the status shows it, and the next frame delivered carries the mark. */
TEST_F(ReceiveTest, AFrameLostForItsContinuationsIsFlagged)
{
    const struct {
        const char *what;
        std::vector<Rec> recs;
    } cases[] = {
        {"the driver has no more records", {frameRec(0x42, DRVF_FD, 24, kPattern), contRec(kPattern, 8)}},
        {"a new frame replaces it", {frameRec(0x42, DRVF_FD, 24, kPattern), frameRec(0x2, 0, 1, kPattern)}},
        {"the device fails", {frameRec(0x42, DRVF_FD, 64, kPattern)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        rec->overrunCount = 0;
        rec->swOverrun = 0;
        inject(c.recs);
        int rule = -1;
        if (c.recs.size() == 1) {
            CarddrvRule fail;
            carddrv_rule_init(&fail);
            fail.op = CARDDRV_OP_READ;
            fail.nth = 2;
            fail.fail = 1;
            fail.error = ERROR_GEN_FAILURE;
            rule = carddrv_rule_add(&fail);
            ASSERT_GE(rule, 0);
        }
        pollDriverEvents(rec);
        if (rule >= 0) {
            carddrv_rule_remove(rule);
        }
        EXPECT_EQ(1u, rec->overrunCount);
        EXPECT_NE(0u, handleStatusWord(rec) & canSTAT_SW_OVERRUN);
        EXPECT_EQ(0, rec->hwOverrun);
        inject({frameRec(0x7, 0, 1, kPattern), frameRec(0x8, 0, 1, kPattern)});
        pollDriverEvents(rec);
        std::vector<RxRecord> got = drainRing();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(canMSG_STD | canMSG_SW_OVERRUN, got[0].flags) << "the first frame after the loss";
        EXPECT_EQ(canMSG_STD, got.back().flags);
        EXPECT_EQ(0x8u, got.back().id);
    }
}

/* A drain stops after a bounded number of records (an endless driver must not keep it), but
 * never between a frame's record and its continuations: wherever the bound falls in a frame,
 * the frame comes whole and the next drain starts with what follows it. */
TEST_F(ReceiveTest, FdFrameAtTheDrainBudgetKeepsItsContinuations)
{
    const uint32_t budget = driverDrainBudget(rec);
    ASSERT_EQ(0, set_rx_queue_size(rec->fileHandle, budget + 16)) << "room for more than a drain reads";
    for (uint32_t within = 1; within <= 4; within++) {
        SCOPED_TRACE(within); /* records of the frame that the budget still covers */
        std::vector<Rec> recs(budget - within, head(0x33));
        recs.push_back(frameRec(0x42, DRVF_FD, 64, kPattern));
        for (uint32_t k = 0; k < 4; k++) {
            recs.push_back(contRec(kPattern, 8 + 14 * k));
        }
        recs.push_back(frameRec(0x7, 0, 1, kPattern));
        inject(recs);
        EXPECT_TRUE(pollDriverEvents(rec));
        std::vector<RxRecord> got = drainRing();
        ASSERT_EQ(1u, got.size()) << "the drain ends after the frame";
        EXPECT_EQ(0x42u, got[0].id);
        EXPECT_EQ(64u, got[0].length);
        EXPECT_EQ(canMSG_STD | canMSG_FD, got[0].flags);
        EXPECT_EQ(0, memcmp(kPattern, got[0].data, 64));
        EXPECT_TRUE(pollDriverEvents(rec));
        got = drainRing();
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(0x7u, got[0].id);
        EXPECT_EQ(canMSG_STD, got[0].flags);
        EXPECT_EQ(0u, rec->overrunCount);
    }

    /* Past the bound the drain reads only as many records as a frame can have continuations:
     * a driver that sends others there loses that frame, flagged, and the drain still ends. */
    std::vector<Rec> recs(budget - 1, head(0x33));
    recs.push_back(frameRec(0x42, DRVF_FD, 64, kPattern));
    for (uint32_t k = 0; k < DRIVER_FD_MAX_CONTINUATIONS; k++) {
        recs.push_back(chipRec(2, uint8_t(k), 0));
    }
    recs.push_back(contRec(kPattern, 8));
    recs.push_back(frameRec(0x7, 0, 1, kPattern));
    inject(recs);
    EXPECT_TRUE(pollDriverEvents(rec));
    EXPECT_EQ(0u, ringCount());
    EXPECT_EQ(3u, rec->txErrors) << "the records read past the bound were applied";
    EXPECT_EQ(1u, rec->overrunCount);
    pollDriverEvents(rec);
    std::vector<RxRecord> got = drainRing();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0x7u, got[0].id);
    EXPECT_EQ(canMSG_STD | canMSG_SW_OVERRUN, got[0].flags);
}

// The cases run one after another on the same handle, so anything left over from one sequence
// would disturb the next.
TEST_F(ReceiveTest, MalformedContinuationSequences)
{
    /* A continuation with no frame before it in the same read is skipped. */
    inject({contRec(kPattern, 8), frameRec(0x1, 0, 2, kPattern)});
    pollDriverEvents(rec);
    std::vector<RxRecord> got = drainRing();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0x1u, got[0].id);

    /* A new frame replaces the one being assembled; a continuation after it belongs to nothing. */
    inject({frameRec(0x42, DRVF_FD, 24, kPattern), contRec(kPattern, 8), frameRec(0x2, 0, 2, kPattern),
            contRec(kPattern, 22)});
    // The last continuation carries the very bytes that frame 0x42 was missing. It comes too late,
    // because frame 0x2 has already ended that assembly.
    pollDriverEvents(rec);
    got = drainRing();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0x2u, got[0].id);

    /* The continuations of an acknowledgement the handle does not deliver are skipped with it. */
    rec->txCounter = 1;
    inject({frameRec(0x43, DRVF_FD | DRVF_TX_ACK, 24, kPattern), contRec(kPattern, 8), contRec(kPattern, 22),
            frameRec(0x3, 0, 2, kPattern)});
    pollDriverEvents(rec);
    got = drainRing();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0x3u, got[0].id);
    // Dropping the frame does not skip the accounting: the acknowledgement still takes the counter
    // from 1 to 0.
    EXPECT_EQ(0u, rec->txCounter);

    /* Records of other kinds between a frame and its continuation are applied on the way. */
    inject({frameRec(0x44, DRVF_FD, 16, kPattern), chipRec(4, 96, 1), contRec(kPattern, 8)});
    // The chip state is stored when its record is met and does not end the assembly, so the
    // continuation behind it still completes the 16 bytes.
    pollDriverEvents(rec);
    got = drainRing();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0, memcmp(kPattern, got[0].data, 16));
    EXPECT_EQ(4u, rec->chipState);

    /* A driver claiming more than 64 bytes gets 64. */
    inject({frameRec(0x45, DRVF_FD, 200, kPattern), contRec(kPattern, 8), contRec(kPattern, 22),
            contRec(kPattern, 36), contRec(kPattern, 50)});
    // The length is cut before the continuations are counted. Four of them fill 64 bytes and
    // complete the frame, while 200 would leave it waiting for more.
    pollDriverEvents(rec);
    got = drainRing();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(64u, got[0].length);
    EXPECT_EQ(0, memcmp(kPattern, got[0].data, 64));
}

/* ---- The ring ---------------------------------------------------------------------------------------------- */

TEST_F(ReceiveTest, FullRingDropsTheOldestAndMarksTheOverrun)
{
    // Equal read and write positions mean an empty ring, so one slot stays free and a capacity of
    // 4 holds 3 frames. The capacity is changed while the ring is still empty.
    rec->rasomCapacity = 4;
    inject({frameRec(1, 0, 0), frameRec(2, 0, 0), frameRec(3, 0, 0)});
    pollDriverEvents(rec);
    EXPECT_EQ(3u, ringCount());
    EXPECT_EQ(0u, rec->overrunCount);

    inject({frameRec(4, 0, 0)});
    pollDriverEvents(rec);
    // The fourth frame finds no free slot, so frame 1 is given up for it and the loss is counted
    // once.
    EXPECT_EQ(1u, rec->overrunCount);
    EXPECT_EQ(1, rec->swOverrun);
    // The frame was lost in the host's ring, so just the software mark is set. An overrun reported
    // by the driver sets both marks.
    EXPECT_EQ(0, rec->hwOverrun);
    EXPECT_EQ(1u, countOf(debugText(), "Overrun in RASOM\n"));
    std::vector<RxRecord> got = drainRing();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(2u, got[0].id);
    // The mark goes on frame 2, now the oldest, so the reader meets it exactly where frame 1 is
    // missing.
    EXPECT_EQ(canMSG_STD | canMSG_SW_OVERRUN, got[0].flags);
    EXPECT_EQ(3u, got[1].id);
    EXPECT_EQ(canMSG_STD, got[1].flags);
    EXPECT_EQ(4u, got[2].id);
}

TEST_F(ReceiveTest, PopSkipsRecordsTakenOutOfOrder)
{
    inject({frameRec(1, 0, 0), frameRec(2, 0, 0), frameRec(3, 0, 0)});
    pollDriverEvents(rec);
    // Clears the second of three records in place, the state a record is in once it was taken
    // ahead of its turn. The modulo keeps the index inside the ring.
    rec->rasomBuffer[(rec->rasomRead + 1) % rec->rasomCapacity].valid = 0;
    std::vector<RxRecord> got = drainRing();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(1u, got[0].id);
    EXPECT_EQ(3u, got[1].id);

    inject({frameRec(4, 0, 0), frameRec(5, 0, 0)});
    pollDriverEvents(rec);
    // Now nothing between the read and write positions is valid. The pop has to walk over all of
    // it, report that there is no frame and leave the ring empty.
    for (uint32_t i = rec->rasomRead; i != rec->rasomWrite; i = (i + 1) % rec->rasomCapacity) {
        rec->rasomBuffer[i].valid = 0;
    }
    RxRecord r;
    EXPECT_FALSE(rasomPop(rec, &r));
    EXPECT_EQ(rec->rasomRead, rec->rasomWrite);
}

TEST_F(ReceiveTest, AnOpenWithoutRoomForItsRingGivesTheChannelBack)
{
    // Counted before the attempt, so that the failed open can be compared with the state it
    // started from.
    size_t handles = sxplat_live_handles();
    uint32_t devices = carddrv_open_devices();
    // The probe matches the element count and size of the ring's allocation exactly, so the other
    // allocations of the open succeed and there is something to give back.
    allocProbeFailNext(RASOM_DEFAULT_CAPACITY, sizeof(RxRecord));
    EXPECT_EQ(canERR_NO_MEMORY, canifOpenInternal(1, 0, 0, canOPEN_EXCLUSIVE));
    // Disarms the probe in case the failure did not go off; otherwise it could hit the second open
    // below.
    allocProbeFailNext(0);
    EXPECT_EQ(0u, handleTable[1].inUse);
    EXPECT_EQ(INVALID_HANDLE_VALUE, handleTable[1].fileHandle);
    EXPECT_EQ(handles, sxplat_live_handles()) << "marker, device and receive event given back";
    EXPECT_EQ(devices, carddrv_open_devices());
    EXPECT_EQ(1, canifOpenInternal(1, 0, 0, canOPEN_EXCLUSIVE)) << "no marker was kept";
}

/* ---- Other records ------------------------------------------------------------------------------------------- */

TEST_F(ReceiveTest, ChipStateAndStatisticsUpdateTheHandle)
{
    // Both statistics records carry three 32-bit words at offsets 8, 12 and 16. The first has a
    // 16-bit value at 20 as well, low byte first.
    Rec stats1 = head(DEV_TAG_BUS_STATS1, 0);
    Rec stats2 = head(DEV_TAG_BUS_STATS2, 0);
    put32(stats1.b + 8, 11);
    put32(stats1.b + 12, 12);
    put32(stats1.b + 16, 13);
    stats1.b[20] = 0x34;
    stats1.b[21] = 0x12;
    put32(stats2.b + 8, 21);
    put32(stats2.b + 12, 22);
    put32(stats2.b + 16, 23);
    // Records of kinds the reader does not use stand before, between and after the known ones, so
    // skipping one must still lead to the next.
    inject({head(0, 0), chipRec(8, 5, 7), head(7, 0), stats1, head(21, 0), stats2, head(DEV_TAG_TX_MESSAGE, 0)});

    RxRecord frame;
    uint32_t kinds = 0;
    // With no frame among them, a single call reads all the records and then reports that there is
    // no message. The kinds are collected on the way, with one bit for both statistics records.
    EXPECT_EQ(canERR_NO_MESSAGE, readDriverEvent(rec, &frame, &kinds));
    EXPECT_EQ(EVENT_KIND_CHIP_STATE | EVENT_KIND_BUS_STATS, kinds);
    EXPECT_EQ(8u, rec->chipState);
    EXPECT_EQ(5u, rec->txErrors);
    EXPECT_EQ(7u, rec->rxErrors);
    EXPECT_EQ(11u, rec->busStats1.word[0]);
    EXPECT_EQ(12u, rec->busStats1.word[1]);
    EXPECT_EQ(13u, rec->busStats1.word[2]);
    EXPECT_EQ(0x1234u, rec->busStats1.half);
    EXPECT_EQ(21u, rec->busStats2.word[0]);
    EXPECT_EQ(22u, rec->busStats2.word[1]);
    EXPECT_EQ(23u, rec->busStats2.word[2]);
    EXPECT_EQ(1u, countOf(debugText(), "Chipstate stat=08 txErr=05 rxErr=07\n"));
    EXPECT_EQ(0u, ringCount()) << "records of unknown kinds are skipped";
}

TEST_F(ReceiveTest, ReadStatusesBecomeResults)
{
    // The error that a device read fails with, the result it must become, and the trace line
    // expected for it; a null trace is not checked.
    const struct {
        uint32_t error;
        int32_t result;
        const char *trace;
    } cases[] = {
        {ERROR_NOT_READY, canERR_NO_MESSAGE, nullptr},
        {ERROR_FILE_NOT_FOUND, canERR_HARDWARE, nullptr},
        {ERROR_GEN_FAILURE, canERR_HARDWARE, nullptr},
        {ERROR_INVALID_PARAMETER, canERR_INTERNAL_ERROR, "RX vErr=101\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        // Rules and trace text outlive a round, so both are cleared before the next error is
        // tried.
        carddrv_rules_clear();
        sxplat_debug_clear();
        inject({frameRec(1, 0, 0)});
        CarddrvRule rule;
        carddrv_rule_init(&rule);
        rule.op = CARDDRV_OP_READ;
        rule.fail = 1;
        rule.error = c.error;
        ASSERT_GE(carddrv_rule_add(&rule), 0);
        RxRecord frame;
        // Starts at a value other than 0, so the check below shows that the kinds are reset even
        // when the read fails.
        uint32_t kinds = 7;
        EXPECT_EQ(c.result, readDriverEvent(rec, &frame, &kinds));
        EXPECT_EQ(0u, kinds);
        EXPECT_FALSE(pollDriverEvents(rec)) << "a failing device ends a poll";
        if (c.trace != nullptr) {
            // Two failing reads, one made directly and one inside the poll, leave a trace line
            // each.
            EXPECT_EQ(2u, countOf(debugText(), c.trace));
        }
        carddrv_rules_clear();
        EXPECT_TRUE(pollDriverEvents(rec)) << "the record is still there";
        // The frame injected in this round has just been delivered and is removed, so the next
        // round starts with an empty ring.
        drainRing();
    }
}

TEST_F(ReceiveTest, AReadFailingWithoutAnErrorDeliversNoStaleRecord)
{
    /* The read fails with last error 0, which counts as a read of nothing the driver wrote: the
     * record is zeros (a kind the library skips), never what an earlier read left. */
    inject({frameRec(0x1, 0, 2, kPattern)});
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_READ;
    rule.nth = 2;
    rule.fail = 1;
    rule.error = 0;
    const int id = carddrv_rule_add(&rule);
    ASSERT_GE(id, 0);
    EXPECT_TRUE(pollDriverEvents(rec));
    EXPECT_EQ(1u, carddrv_rule_hits(id));
    std::vector<RxRecord> got = drainRing();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0x1u, got[0].id);
}

/* ---- Polls ------------------------------------------------------------------------------------------------------- */

TEST_F(ReceiveTest, PollUntilLooksForTheKindsAsked)
{
    inject({frameRec(1, 0, 0)});
    // A frame is not the kind asked for, so the answer is false; with a wait of 0 the call does
    // not stay for another record.
    EXPECT_FALSE(pollDriverEventsUntil(rec, EVENT_KIND_CHIP_STATE, 0));
    EXPECT_EQ(1u, ringCount()) << "the frame was drained all the same";

    inject({frameRec(2, 0, 0), chipRec(2, 128, 0)});
    // It is enough that the wanted kind is among the records drained; the frame in front of it
    // goes to the ring as usual.
    EXPECT_TRUE(pollDriverEventsUntil(rec, EVENT_KIND_CHIP_STATE, 0));
    EXPECT_EQ(2u, ringCount());

    // Two frames are waiting in the ring, but what counts is a record newly read from the driver.
    // None comes, so the call gives up after 20 ms.
    EXPECT_FALSE(pollDriverEventsUntil(rec, EVENT_KIND_FRAME, 20));
}

TEST_F(ThreadedReceiveTest, PollUntilWaitsForARecord)
{
    // The thread touches the driver alone. The handle's record is used by the test's own thread,
    // so the two share no data of the handle.
    std::thread late([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Rec r = chipRec(8, 0, 0);
        carddrv_device_inject(kDevice, &r, 1);
    });
    // The 5000 ms are an upper limit: the record that arrives after about 30 ms ends the wait.
    EXPECT_TRUE(pollDriverEventsUntil(rec, EVENT_KIND_CHIP_STATE, 5000));
    // A std::thread destroyed while still joinable ends the program. The check above is therefore
    // an EXPECT, which carries on to this line even when it fails.
    late.join();
    EXPECT_EQ(8u, rec->chipState);
}

} // namespace
