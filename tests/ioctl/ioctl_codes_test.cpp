/* One table over the control codes: code, argument, result, the buffer afterwards, and the effect
 * seen through another export (the time unit and the driver tick through read timestamps, the
 * ring's size through overflow, raw mode through canifReadEvent, acknowledgement and echo modes
 * through what the reader gets, the clocks through canifReadTimer) or through what the simulated
 * card was sent and keeps. Each case runs on a fresh handle. */
#include "ioctl_fixture.h"

namespace {

// A plain function pointer, so the lambdas in the table cannot capture anything; whatever a step
// prepares reaches the effect through the fixture or the simulated card.
typedef void (*Step)(IoctlFixture &f);
// Receives the buffer as the call left it, for rows whose expected bytes are known at run time
// alone.
typedef void (*Check)(IoctlFixture &f, const Bytes &buffer);

// One row of the table. ResultBufferAndEffect runs before, makes the call with a copy of arg,
// compares the result and the buffer, and then runs effect. Since empty has a meaning of its own
// in arg and out, a row that expects an untouched buffer can leave out empty.
struct IoctlCase {
    // Becomes the last part of the GoogleTest name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char *name;
    uint32_t code;
    Bytes arg;     /* the buffer as passed, its size the length; empty: NULL and 0 */
    int32_t result;
    Bytes out;     /* the buffer afterwards; empty: as it was passed */
    Step before;   /* may be NULL */
    Check effect;  /* may be NULL */
    // Set for the handle rows, whose value differs from run to run. It turns off the comparison
    // with out, so the effect has to check the buffer itself.
    bool outByEffect = false; /* the buffer holds a run-time value the effect checks */
};

// GoogleTest finds this overload by the argument's type and prints the row's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const IoctlCase &c, std::ostream *os)
{
    *os << c.name;
}

const uint8_t kData[2] = {0x11, 0x22};

// Counts up from first and wraps at 256: pattern(256, 0x10) runs from 0x10 to 0xFF and then from
// 0x00 to 0x0F. Bytes that all differ from their neighbours show a shifted or cut copy, which a
// constant fill would not.
Bytes pattern(size_t n, uint8_t first)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        b[i] = uint8_t(first + i);
    }
    return b;
}

// The first argument is taken by value and extended, so the caller's own bytes stay as they were.
Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/* The oldest written record in the channel's transmit queue (nothing goes out while off bus). */
Bytes takeWritten()
{
    // Taking a record removes it, so a second call gets the next one. If none is there, the EXPECT
    // reports it and the caller gets zeros. Callers read the identifier word at byte 8 and the
    // request flags at byte 12.
    Bytes r(DRIVER_EVENT_SIZE);
    EXPECT_EQ(1, carddrv_tx_take(kBase, 0, 0, r.data()));
    return r;
}

// Injects one frame stamped with ticks and checks the time the library gives it. The result is
// ticks times the driver tick, divided by the time unit: 1000 ticks of 10 us are 10000 us, which
// reads as 10 in the default unit of 1000 us.
void readsTime(IoctlFixture &f, uint32_t ticks, uint32_t expected)
{
    f.inject({frameRec(0x55, ticks)});
    IoctlFixture::ReadResult r = f.readFrame();
    ASSERT_EQ(canOK, r.result);
    EXPECT_EQ(expected, r.time) << ticks << " ticks";
}

/* Errors, an overrun and an error frame as the driver reports them, applied to the handle. */
void withErrorState(IoctlFixture &f)
{
    // The records are still in the driver at this point; reading the counters makes the library
    // take them in. The asserts then prove that there is something to clear, without which a reset
    // that does nothing would pass.
    f.inject({chipRec(4, 100, 120), frameRec(0x10, 0, 0x02), frameRec(0x11, 0, 0x01)});
    uint32_t tx = 0, rx = 0, ov = 0;
    ASSERT_EQ(0, canifReadErrorCounters(f.handle, &tx, &rx, &ov));
    ASSERT_EQ(100u, tx);
    ASSERT_EQ(120u, rx);
    ASSERT_EQ(1u, ov);
    ASSERT_EQ(1, f.rec->errorFrameSeen[0]);
}

void expectErrorState(IoctlFixture &f, uint32_t tx, uint32_t rx, uint32_t ov, uint32_t statusBits)
{
    // The counters start at 1 so that an output the call never wrote cannot pass for a cleared 0.
    uint32_t t = 1, r = 1, o = 1, status = 0;
    ASSERT_EQ(0, canifReadErrorCounters(f.handle, &t, &r, &o));
    EXPECT_EQ(tx, t);
    EXPECT_EQ(rx, r);
    EXPECT_EQ(ov, o);
    ASSERT_EQ(0, canifReadStatus(f.handle, &status));
    // Other status bits may be set or not without failing the case; these four are compared
    // exactly, so a bit that should have gone is noticed as well as one that is missing.
    EXPECT_EQ(statusBits, status & (canSTAT_TX_ERR | canSTAT_RX_ERR | canSTAT_HW_OVERRUN | canSTAT_SW_OVERRUN));
}

void writeFrame(IoctlFixture &f)
{
    ASSERT_EQ(0, canifWrite(f.handle, 0x123, kData, 2, canMSG_STD));
}

void expectTxAckReport(IoctlFixture &f, uint32_t expected)
{
    EXPECT_EQ(expected, f.ioctlRead(canIOCTL_GET_TXACK));
}

void setTxAck(IoctlFixture &f, uint8_t mode)
{
    ASSERT_EQ(canOK, f.ioctlByte(canIOCTL_SET_TXACK, mode));
}

/* The last SET_CHANNEL_MODE request: acknowledgements word, echo word. */
std::pair<uint32_t, uint32_t> channelModeSent(IoctlFixture &f)
{
    // The log entry keeps the request's input: the word at offset 0 is for acknowledgements, the
    // one at offset 4 for echoes. A row that makes the same request in its before step must clear
    // the log if it wants to be sure which one it sees.
    CarddrvLogEntry e = f.lastRequest(TRNX_IOCTL_SET_CHANNEL_MODE);
    return {rd32(e.in), rd32(e.in + 4)};
}

// Checks what the card received, not what the caller passed. The count of 1 means a row's before
// step must not send the same request. length is the full size sent, while first may be a shorter
// prefix to compare.
void expectPassIn(IoctlFixture &f, uint32_t which, uint32_t length, const Bytes &first)
{
    CarddrvPassthrough p = f.passthrough(which);
    EXPECT_EQ(1u, p.count);
    EXPECT_EQ(length, p.lastInLen);
    EXPECT_EQ(first, Bytes(p.lastIn, p.lastIn + first.size()));
}

// The word the card got for code 45, after the library has translated the caller's bits. It also
// demands that exactly one such request reached the card.
uint32_t a52Sent(IoctlFixture &f)
{
    CarddrvPassthrough p = f.passthrough(CARDDRV_PASS_A52);
    EXPECT_EQ(1u, p.count);
    return rd32(p.lastIn);
}

/* Ring indices as a case left them, and whether a frame injected now comes out next. */
void expectFreshRing(IoctlFixture &f, uint32_t capacity)
{
    // The indices are compared before any frame is read, because the injection and the reads below
    // move them.
    EXPECT_EQ(capacity, f.rec->rasomCapacity);
    EXPECT_EQ(0u, f.rec->rasomRead);
    EXPECT_EQ(0u, f.rec->rasomWrite);
    EXPECT_EQ(canERR_NO_MESSAGE, f.readFrame().result) << "what the ring held is gone";
    f.inject({frameRec(0x77, 0)});
    IoctlFixture::ReadResult r = f.readFrame();
    EXPECT_EQ(canOK, r.result);
    EXPECT_EQ(0x77u, r.id);
}

void twoFramesInRing(IoctlFixture &f)
{
    // Injected frames wait in the driver until a library call drains it. The status call does that
    // here, and the pending bit confirms that the frames are now held in the library's ring.
    f.inject({frameRec(0x1, 0), frameRec(0x2, 0)});
    uint32_t status = 0;
    ASSERT_EQ(0, canifReadStatus(f.handle, &status));
    ASSERT_TRUE(status & canSTAT_RX_PENDING);
}

void frozenClockAt50s(IoctlFixture &)
{
    // Frozen first, so that the clock stays exactly where it is set and two later reads can be
    // compared for equality. 5000000 ticks of 10 us are 50 s.
    ASSERT_EQ(0, carddrv_clock_freeze(kBase, 0, 1));
    ASSERT_EQ(0, carddrv_clock_set(kBase, 0, 5000000)); /* ticks of 10 us */
}

void setQualityMask(IoctlFixture &f, uint32_t mask)
{
    // Reads the services, changes one field and writes them all back, so the card's other settings
    // survive.
    CarddrvDeviceServices s = f.services();
    s.qualityMask = mask;
    f.setServices(s);
}

const std::vector<IoctlCase> &cases()
{
    // Built on the first call, which happens while the tests are registered. The lambdas are
    // merely stored then; they run inside a test, when the fixture is open. The order in a row is
    // name, code, argument, result, buffer afterwards, before and effect.
    static const std::vector<IoctlCase> table = {
        /* ---- identifier kind of frames that name none ---- */
        {"Code1ExtendedByDefault", canIOCTL_SET_EXT_DEFAULT, {}, canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) {
             // The flags are 0, so the frame names no identifier kind and the default decides. The
             // handle is off bus, which keeps the record in the transmit queue for takeWritten.
             // Bit 31 of the identifier word marks an extended frame: 0x123 becomes 0x80000123.
             ASSERT_EQ(0, canifWrite(f.handle, 0x123, kData, 2, 0));
             Bytes w = takeWritten();
             EXPECT_EQ(0x80000123u, rd32(&w[8]));
         }},
        {"Code2StandardAgain", canIOCTL_SET_STD_DEFAULT, {}, canOK, {},
         [](IoctlFixture &f) { ASSERT_EQ(canOK, f.ioctl(canIOCTL_SET_EXT_DEFAULT, nullptr, 0)); },
         [](IoctlFixture &f, const Bytes &) {
             // The before step switched the default to extended, so an identifier word without bit
             // 31 shows that the code changed it back and did not merely find it so.
             ASSERT_EQ(0, canifWrite(f.handle, 0x123, kData, 2, 0));
             Bytes w = takeWritten();
             EXPECT_EQ(0x123u, rd32(&w[8]));
         }},

        /* ---- error and overrun state ---- */
        {"Code5ClearsCountersAndOverruns", canIOCTL_RESET_ERROR_STATE, {}, canOK, {}, withErrorState,
         [](IoctlFixture &f, const Bytes &) {
             // Both counters, the overrun count and the four status bits must be gone, and both
             // entries of errorFrameSeen with them.
             expectErrorState(f, 0, 0, 0, 0);
             EXPECT_EQ(0, f.rec->errorFrameSeen[0]);
             EXPECT_EQ(0, f.rec->errorFrameSeen[1]);
         }},
        {"Code44ClearsOverrunsOnly", canIOCTL_RESET_OVERRUNS, {}, canOK, {}, withErrorState,
         [](IoctlFixture &f, const Bytes &) {
             // The same starting state as for code 5, but the error counters of 100 and 120 and
             // their status bits must survive; the overrun count and its bits alone are cleared.
             expectErrorState(f, 100, 120, 0, canSTAT_TX_ERR | canSTAT_RX_ERR);
         }},

        /* ---- time unit ---- */
        {"Code6TimeUnitSeenInTimestamps", canIOCTL_SET_TIME_UNIT, u32le(10), canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) {
             readsTime(f, 1000, 1000); /* 1000 ticks of 10 us in units of 10 us */
             EXPECT_EQ(10u, f.ioctlRead(canIOCTL_GET_TIME_UNIT));
         }},
        {"Code6ZeroMeansMilliseconds", canIOCTL_SET_TIME_UNIT, u32le(0), canOK, {},
         [](IoctlFixture &f) { ASSERT_EQ(canOK, f.ioctlValue(canIOCTL_SET_TIME_UNIT, 10)); },
         [](IoctlFixture &f, const Bytes &) {
             // The stored unit reads back as 1000 us, not as the 0 that was passed. The before
             // step had set 10, so the default has to be restored: 1000 ticks of 10 us now read as
             // 10 instead of 1000.
             EXPECT_EQ(1000u, f.ioctlRead(canIOCTL_GET_TIME_UNIT));
             readsTime(f, 1000, 10);
         }},
        {"Code12ReadsTimeUnit", canIOCTL_GET_TIME_UNIT, u32le(0x5A5A5A5A), canOK, u32le(1000), nullptr, nullptr},

        /* ---- transmit acknowledgements ---- */
        {"Code7Byte1AcknowledgementsDelivered", canIOCTL_SET_TXACK, {1}, canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) {
             // In this message t is the byte passed and t2 the length of the buffer: 1 here, and 2
             // in the row that passes {2, 0xFF}.
             EXPECT_TRUE(debugHas("canIOCTL_SET_TXACK: t=1 t2=1\n"));
             EXPECT_EQ(std::make_pair(1u, 0u), channelModeSent(f));
             // The frame has to go out before it can be acknowledged, and nothing goes out while
             // the handle is off bus.
             f.goOnBus();
             writeFrame(f);
             IoctlFixture::ReadResult r = f.readFrame();
             ASSERT_EQ(canOK, r.result);
             EXPECT_EQ(0x123u, r.id);
             EXPECT_TRUE(r.flags & canMSG_TX_ACK);
             expectTxAckReport(f, 1);
         }},
        {"Code7Byte0AcknowledgementsCountedNotDelivered", canIOCTL_SET_TXACK, {0}, canOK, {},
         [](IoctlFixture &f) { setTxAck(f, 1); },
         [](IoctlFixture &f, const Bytes &) {
             // The before step turned delivery on, so this row sees it turned off. The card still
             // acknowledges the frame: the reader gets nothing, yet the transmit count falls back
             // to 0.
             f.goOnBus();
             writeFrame(f);
             EXPECT_EQ(canERR_NO_MESSAGE, f.readFrame().result);
             EXPECT_EQ(0u, f.ioctlRead(canIOCTL_GET_TX_COUNT)) << "the acknowledgement counted the frame off";
             expectTxAckReport(f, 0);
         }},
        {"Code7Byte2NoAcknowledgements", canIOCTL_SET_TXACK, {2, 0xFF}, canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) {
             EXPECT_TRUE(debugHas("canIOCTL_SET_TXACK: t=2 t2=2\n"));
             EXPECT_EQ(std::make_pair(0u, 0u), channelModeSent(f));
             EXPECT_EQ(0u, f.deviceState().txAck);
             // With mode 2 no acknowledgement will ever come, so waiting for one is refused as a
             // parameter error instead of timing out.
             EXPECT_EQ(canERR_PARAM, canifWriteSync(f.handle, 0)) << "nothing to wait for";
             writeFrame(f);
             // Bit 0x40 of byte 12 in the written record asks the card for an acknowledgement; bit
             // 0x80, checked in the code 13 row, asks for an echo.
             EXPECT_EQ(0, takeWritten()[12] & 0x40) << "the frame asks for no acknowledgement";
             expectTxAckReport(f, 2);
         }},
        {"Code7OtherByteChangesNoBit", canIOCTL_SET_TXACK, {5}, canOK, {},
         [](IoctlFixture &f) {
             // Both mode bits are switched on first, so an unknown byte that cleared either of
             // them would show. The log is cleared last, which leaves the request of the tested
             // call as the one channelModeSent finds.
             setTxAck(f, 1);
             ASSERT_EQ(canOK, f.ioctlByte(canIOCTL_SET_ECHO_DELIVERY, 1));
             carddrv_log_clear();
         },
         [](IoctlFixture &f, const Bytes &) {
             EXPECT_EQ(MODE_DELIVER_TX_ACK | MODE_DELIVER_TX_ECHO, f.rec->modeFlags);
             EXPECT_TRUE(debugHas("canIOCTL_SET_TXACK: t=5 t2=1\n"));
             EXPECT_EQ(std::make_pair(1u, 1u), channelModeSent(f)) << "the current bits are sent again";
         }},
        {"Code31DefaultAskedNotDelivered", canIOCTL_GET_TXACK, u32le(0x5A5A5A5A), canOK, u32le(0), nullptr,
         [](IoctlFixture &, const Bytes &) { EXPECT_TRUE(debugHas("canIOCTL_GET_TXACK: t=1 t2=0\n")); }},
        {"Code31DriverDisagrees", canIOCTL_GET_TXACK, u32le(0x5A5A5A5A), canOK, u32le(3),
         [](IoctlFixture &f) {
             // The two sides are made to differ: mode 2 reaches the driver, then the request for
             // mode 1 fails although setTxAck still sees canOK. The library now holds 1 and the
             // driver has acknowledgements off, which code 31 reports as 3.
             setTxAck(f, 2);
             f.failControl(TRNX_IOCTL_SET_CHANNEL_MODE, ERROR_GEN_FAILURE);
             setTxAck(f, 1); /* the driver keeps acknowledgements off */
         },
         nullptr},
        {"Code31RequestFails", canIOCTL_GET_TXACK, u32le(0x5A5A5A5A), canERR_HARDWARE, {},
         [](IoctlFixture &f) { f.failControl(TRNX_IOCTL_GET_CHANNEL_MODE, ERROR_GEN_FAILURE); }, nullptr},

        /* ---- queue counts ---- */
        {"Code8CountsAcrossTheWrap", canIOCTL_GET_RX_COUNT, u32le(0x5A5A5A5A), canOK, u32le(3),
         [](IoctlFixture &f) {
             // Builds the wrap by hand instead of sending frames until it occurs. With the read
             // index at cap - 2 and the write index at 1, the filled slots are cap - 2, cap - 1
             // and 0, so the count is 1 - (cap - 2) + cap = 3.
             uint32_t cap = f.rec->rasomCapacity;
             for (uint32_t slot : {cap - 2, cap - 1, 0u}) {
                 f.rec->rasomBuffer[slot].valid = 1;
             }
             f.rec->rasomRead = cap - 2;
             f.rec->rasomWrite = 1;
         },
         [](IoctlFixture &f, const Bytes &) {
             // Counting must not consume: both indices are where the before step put them.
             EXPECT_EQ(f.rec->rasomCapacity - 2, f.rec->rasomRead);
             EXPECT_EQ(1u, f.rec->rasomWrite);
         }},
        {"Code8AddsTheDriversLevel", canIOCTL_GET_RX_COUNT, u32le(0), canOK, u32le(5),
         [](IoctlFixture &f) {
             // The order matters. The first two frames must be taken into the ring before reads
             // are held; the three injected afterwards then stay in the driver. The expected 5 is
             // 2 from the ring plus 3 from the driver's level.
             twoFramesInRing(f);
             f.holdReads();
             f.inject({frameRec(0x3, 0), frameRec(0x4, 0), frameRec(0x5, 0)});
         },
         nullptr},
        {"Code8LevelRequestFails", canIOCTL_GET_RX_COUNT, u32le(0x5A5A5A5A), canERR_HARDWARE, {},
         [](IoctlFixture &f) { f.failControl(TRNX_IOCTL_GET_RX_QUEUE_LEVEL, ERROR_FILE_NOT_FOUND); }, nullptr},
        {"Code9CountsAfterDraining", canIOCTL_GET_TX_COUNT, u32le(0x5A5A5A5A), canOK, u32le(2),
         [](IoctlFixture &f) {
             // On bus, both frames are sent and acknowledged, but held reads keep the library from
             // seeing the acknowledgements, so the count stays at 2.
             f.goOnBus();
             f.holdReads(); /* the acknowledgements stay in the driver */
             writeFrame(f);
             writeFrame(f);
         },
         [](IoctlFixture &f, const Bytes &) {
             // Lifting the hold lets the next count request drain the driver. It finds both
             // acknowledgements and arrives at 0 without any other call in between.
             carddrv_rules_clear();
             EXPECT_EQ(0u, f.ioctlRead(canIOCTL_GET_TX_COUNT)) << "its own drain reads the acknowledgements";
         }},

        /* ---- flushes ---- */
        {"Code10DiscardsFramesTextsAndTheDriversQueue", canIOCTL_DISCARD_RX, {}, canOK, {},
         [](IoctlFixture &f) {
             // Fills all three places the discard has to empty. The text and frame 0x1 are taken
             // in by the status call; reads are then held so that frame 0x2 remains in the
             // driver's queue.
             std::vector<Rec> recs = textRecs("hello");
             recs.push_back(frameRec(0x1, 0));
             f.inject(recs);
             uint32_t status = 0;
             ASSERT_EQ(0, canifReadStatus(f.handle, &status));
             ASSERT_EQ(1u, f.rec->textCount);
             f.holdReads();
             f.inject({frameRec(0x2, 0)});
         },
         [](IoctlFixture &f, const Bytes &) {
             EXPECT_EQ(0u, f.deviceState().rxQueued);
             EXPECT_EQ(0u, f.rec->textCount) << "the device texts are freed";
             // The hold must be lifted before this read. Otherwise frame 0x2 could still be
             // waiting in the driver and the empty result would prove nothing.
             carddrv_rules_clear();
             EXPECT_EQ(canERR_NO_MESSAGE, f.readFrame().result);
         }},
        {"Code11DiscardsTheTransmitQueue", canIOCTL_DISCARD_TX, {}, canOK, {},
         [](IoctlFixture &f) {
             // The handle is off bus, so the three frames stay queued, and the assert makes sure
             // that there are three to discard.
             f.holdReads();
             for (int i = 0; i < 3; i++) {
                 writeFrame(f);
             }
             ASSERT_EQ(3u, f.ioctlRead(canIOCTL_GET_TX_COUNT));
         },
         [](IoctlFixture &f, const Bytes &) {
             EXPECT_EQ(0u, f.ioctlRead(canIOCTL_GET_TX_COUNT));
             // A wait with a timeout of 0 succeeds at once when nothing is outstanding, which
             // shows that the library's own count was cleared together with the card's queue.
             EXPECT_EQ(canOK, canifWriteSync(f.handle, 0));
             CarddrvChannelState s;
             ASSERT_EQ(0, carddrv_channel_state(kBase, 0, 0, &s));
             EXPECT_EQ(1u, s.txFlushes);
             EXPECT_EQ(0u, s.txQueued);
         }},

        /* ---- transmit-request echoes ---- */
        {"Code13EchoesDelivered", canIOCTL_SET_ECHO_DELIVERY, {1}, canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) {
             EXPECT_EQ(1u, f.deviceState().txEcho);
             // Unlike the acknowledgement rows, this one never goes on bus: the echo answers the
             // transmit request itself and is delivered while the frame is still queued.
             writeFrame(f);
             IoctlFixture::ReadResult r = f.readFrame();
             ASSERT_EQ(canOK, r.result);
             EXPECT_EQ(0x123u, r.id);
             EXPECT_TRUE(r.flags & canMSG_TX_ECHO);
         }},
        {"Code13EchoesOff", canIOCTL_SET_ECHO_DELIVERY, {0}, canOK, {},
         [](IoctlFixture &f) { ASSERT_EQ(canOK, f.ioctlByte(canIOCTL_SET_ECHO_DELIVERY, 1)); },
         [](IoctlFixture &f, const Bytes &) {
             // The before step had switched echoes on. Both ends are checked: the reader gets
             // nothing, and the written record no longer has bit 0x80 set.
             EXPECT_EQ(0u, f.deviceState().txEcho);
             writeFrame(f);
             EXPECT_EQ(canERR_NO_MESSAGE, f.readFrame().result);
             EXPECT_EQ(0, takeWritten()[12] & 0x80) << "the frame asks for no echo";
         }},

        /* ---- handles ---- */
        {"Code14ReceiveEvent", canIOCTL_GET_RX_EVENT_HANDLE, u32le(0), canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &b) {
             // The reply is a 32-bit word. Windows handles have 32 significant bits, so the
             // truncated value can be compared and then widened again to a usable handle.
             EXPECT_EQ(uint32_t(uintptr_t(f.rec->rxEvent)), rd32(b.data()));
             HANDLE event = HANDLE(uintptr_t(rd32(b.data())));
             // Setting the event through the returned value and waiting with a timeout of 0 shows
             // that it names a live event object, beyond being an equal number.
             ASSERT_TRUE(SetEvent(event));
             EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
         },
         true},
        {"Code17DeviceHandle", canIOCTL_GET_DEVICE_HANDLE, u32le(0), canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &b) {
             // The number must match the handle in the record, and the level request after it must
             // work on the value as returned.
             EXPECT_EQ(uint32_t(uintptr_t(f.rec->fileHandle)), rd32(b.data()));
             EXPECT_EQ(0u, get_rx_queue_level(HANDLE(uintptr_t(rd32(b.data()))))) << "a live channel device";
         },
         true},

        /* ---- raw event mode ---- */
        {"Code15RawEventsOn", canIOCTL_SET_RAW_EVENTS, {1}, canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) {
             // The record is injected with a timestamp of 99 and a flag byte of 0x04 and must come
             // back byte for byte, with nothing translated.
             Rec r = frameRec(0x321, 99, 0x04);
             f.inject({r});
             uint8_t got[DRIVER_EVENT_SIZE] = {};
             ASSERT_EQ(canOK, canifReadEvent(f.handle, got));
             EXPECT_EQ(0, memcmp(got, r.b, sizeof got));
             // With reads held, no acknowledgement can lower the count, so the 0 below means that
             // the write was never counted. The next row does the same with raw mode off and gets
             // 1.
             f.holdReads();
             writeFrame(f);
             EXPECT_EQ(0u, f.ioctlRead(canIOCTL_GET_TX_COUNT)) << "transmits are not counted";
         }},
        {"Code15RawEventsOff", canIOCTL_SET_RAW_EVENTS, {0}, canOK, {},
         [](IoctlFixture &f) { ASSERT_EQ(canOK, f.ioctlByte(canIOCTL_SET_RAW_EVENTS, 1)); },
         [](IoctlFixture &f, const Bytes &) {
             // The before step had switched raw mode on; with it off again, reading raw events is
             // refused.
             uint8_t got[DRIVER_EVENT_SIZE];
             EXPECT_EQ(canERR_PARAM, canifReadEvent(f.handle, got));
             f.holdReads();
             writeFrame(f);
             EXPECT_EQ(1u, f.ioctlRead(canIOCTL_GET_TX_COUNT));
         }},

        /* ---- card features (the default card has feature bits 0x3) ---- */
        {"Code16FeatureThere", canIOCTL_TEST_CARD_FEATURES, u32le(1), canOK, u32le(3), nullptr, nullptr},
        {"Code19FeatureMissing", canIOCTL_TEST_CARD_FEATURES_2, u32le(4), canERR_NOT_AVAILABLE, u32le(0), nullptr,
         nullptr},
        {"Code16NoFeatureAsked", canIOCTL_TEST_CARD_FEATURES, u32le(0), canERR_NOT_AVAILABLE, u32le(0), nullptr,
         nullptr},
        {"Code16CardNotAnswering", canIOCTL_TEST_CARD_FEATURES, u32le(1), canERR_DEVICE_QUERY_FAILED, u32le(0),
         [](IoctlFixture &f) { f.failControl(TRNX_IOCTL_GET_CARD_INFO, ERROR_GEN_FAILURE); }, nullptr},

        /* ---- access-error reporting ---- */
        {"Code20ReportAccessErrors", canIOCTL_SET_ACCESS_ERROR_REPORT, {1}, canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) {
             uint8_t b = 0;
             ASSERT_EQ(canOK, f.ioctl(canIOCTL_GET_ACCESS_ERROR_REPORT, &b, 1));
             EXPECT_EQ(1, b);
             // The same refusal by the card appears in the code 21 row. With reporting on, the
             // caller gets canERR_ACCESS_DENIED; with the default, canOK.
             f.failControl(ZDEV_IOCTL_SET_TXECHO, ERROR_ACCESS_DENIED);
             EXPECT_EQ(canERR_ACCESS_DENIED, f.ioctlByte(canIOCTL_SET_DEVICE_ECHO, 1));
         }},
        {"Code21AccessErrorsIgnoredByDefault", canIOCTL_GET_ACCESS_ERROR_REPORT, {0xFF}, canOK, {0}, nullptr,
         [](IoctlFixture &f, const Bytes &) {
             f.failControl(ZDEV_IOCTL_SET_TXECHO, ERROR_ACCESS_DENIED);
             EXPECT_EQ(canOK, f.ioctlByte(canIOCTL_SET_DEVICE_ECHO, 1));
         }},

        /* ---- pass-through requests ---- */
        {"Code22BufferBothWays", canIOCTL_PASS_A0E, {9, 8, 7, 6, 5}, canOK, {1, 2, 3, 6, 5},
         [](IoctlFixture &f) { f.setPassthroughReply(CARDDRV_PASS_A0E, {1, 2, 3}); },
         [](IoctlFixture &f, const Bytes &) { expectPassIn(f, CARDDRV_PASS_A0E, 5, {9, 8, 7, 6, 5}); }},
        {"Code23NoReplyLeavesTheBuffer", canIOCTL_PASS_A0F, {4, 4, 4}, canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) { expectPassIn(f, CARDDRV_PASS_A0F, 3, {4, 4, 4}); }},
        {"Code43ReplyCutToTheBuffer", canIOCTL_PASS_A46, {0, 0, 0}, canOK, {0xD0, 0xD1, 0xD2},
         [](IoctlFixture &f) { f.setPassthroughReply(CARDDRV_PASS_A46, pattern(8, 0xD0)); },
         [](IoctlFixture &f, const Bytes &) { expectPassIn(f, CARDDRV_PASS_A46, 3, {0, 0, 0}); }},
        {"Code22WithoutBuffer", canIOCTL_PASS_A0E, {}, canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) {
             // An empty argument is passed as NULL and 0. The request must still reach the card
             // once, with a null input pointer.
             CarddrvPassthrough p = f.passthrough(CARDDRV_PASS_A0E);
             EXPECT_EQ(1u, p.count);
             EXPECT_EQ(1u, p.lastInNull);
         }},
        {"Code22Refused", canIOCTL_PASS_A0E, {1, 2}, canERR_PARAM, {},
         [](IoctlFixture &f) {
             // A reply is prepared and the request is then made to fail, so a library that copied
             // the reply regardless of the result would change the buffer from {1, 2}.
             f.setPassthroughReply(CARDDRV_PASS_A0E, {7, 7});
             f.failControl(ZDEV_IOCTL_FUNC_A0E, ERROR_GEN_FAILURE);
         },
         nullptr},
        {"Code24BlockOf256", canIOCTL_PASS_A10, pattern(10, 1), canOK, cat(pattern(6, 0xC0), {7, 8, 9, 10}),
         [](IoctlFixture &f) { f.setPassthroughReply(CARDDRV_PASS_A10, pattern(6, 0xC0)); },
         [](IoctlFixture &f, const Bytes &) {
             // The 10 bytes given are padded with 246 zeros to the 256 that are sent. On the way
             // back the 6-byte reply overwrites the first 6 bytes, and the caller's 7, 8, 9 and 10
             // remain.
             expectPassIn(f, CARDDRV_PASS_A10, 256, cat(pattern(10, 1), Bytes(246, 0)));
         }},
        {"Code25LongBufferSendsItsFirst256", canIOCTL_PASS_A11, Bytes(300, 0x33), canOK,
         cat(pattern(256, 0x40), Bytes(44, 0x33)),
         [](IoctlFixture &f) { f.setPassthroughReply(CARDDRV_PASS_A11, pattern(256, 0x40)); },
         [](IoctlFixture &f, const Bytes &) { expectPassIn(f, CARDDRV_PASS_A11, 256, Bytes(256, 0x33)); }},
        {"Code24ShortBufferGetsNoMoreThanItGave", canIOCTL_PASS_A10, {0, 0}, canOK, {0xC0, 0xC1},
         [](IoctlFixture &f) { f.setPassthroughReply(CARDDRV_PASS_A10, pattern(200, 0xC0)); }, nullptr},
        {"Code25Refused", canIOCTL_PASS_A11, {1, 2, 3}, canERR_PARAM, {},
         [](IoctlFixture &f) {
             // As with code 22, the prepared reply must not reach the caller's buffer when the
             // request fails.
             f.setPassthroughReply(CARDDRV_PASS_A11, {9, 9, 9});
             f.failControl(ZDEV_IOCTL_FUNC_A11, ERROR_GEN_FAILURE);
         },
         nullptr},
        {"Code26ValueSentBufferKept", canIOCTL_PASS_A15, u32le(0x12345678), canOK, {},
         [](IoctlFixture &f) { f.setPassthroughReply(CARDDRV_PASS_A15, {0xEE, 0xEE, 0xEE, 0xEE}); },
         [](IoctlFixture &f, const Bytes &) { expectPassIn(f, CARDDRV_PASS_A15, 4, u32le(0x12345678)); }},
        {"Code26Refused", canIOCTL_PASS_A15, u32le(1), canERR_PARAM, {},
         [](IoctlFixture &f) { f.failControl(ZDEV_IOCTL_FUNC_A15, ERROR_GEN_FAILURE); }, nullptr},
        {"Code45Bits0x60Send0x100", canIOCTL_PASS_A52, u32le(0x60), canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) { EXPECT_EQ(0x100u, a52Sent(f)); }},
        {"Code45Bit0x40Sends0x200", canIOCTL_PASS_A52, u32le(0x40), canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) { EXPECT_EQ(0x200u, a52Sent(f)); }},
        {"Code45NoBitSends0", canIOCTL_PASS_A52, u32le(0), canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) {
             EXPECT_EQ(0u, a52Sent(f));
             EXPECT_EQ(0u, f.lastRequest(ZDEV_IOCTL_FUNC_A52).outLen) << "no reply buffer";
         }},
        {"Code45OtherBitRefused", canIOCTL_PASS_A52, u32le(0x80), canERR_PARAM, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) { EXPECT_EQ(0u, f.requests(ZDEV_IOCTL_FUNC_A52)); }},
        {"Code45RefusedByTheCard", canIOCTL_PASS_A52, u32le(0x20), canERR_PARAM, {},
         [](IoctlFixture &f) { f.failControl(ZDEV_IOCTL_FUNC_A52, ERROR_GEN_FAILURE); }, nullptr},

        /* ---- the receive ring's size ---- */
        {"Code27Size100EmptiesTheRing", canIOCTL_SET_RX_QUEUE_SIZE, u32le(100), canOK, {}, twoFramesInRing,
         [](IoctlFixture &f, const Bytes &) {
             // The new size must reach both sides: the card reports 100 for its queue, and the
             // library's ring is rebuilt with 100 slots, which drops the two frames it held.
             EXPECT_EQ(100u, f.deviceState().rxQueueSize);
             expectFreshRing(f, 100);
         }},
        {"Code27Size4OverflowsAtTheFourth", canIOCTL_SET_RX_QUEUE_SIZE, u32le(4), canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) {
             /* The driver's queue took the same size: two batches, each drained. */
             uint32_t overruns = 0;
             // Three frames fill the ring exactly, so the first count of overruns is 0. Reading
             // the counters is also what drains the driver and makes room there for the second
             // batch.
             f.inject({frameRec(1, 0), frameRec(2, 0), frameRec(3, 0)});
             ASSERT_EQ(0, canifReadErrorCounters(f.handle, nullptr, nullptr, &overruns));
             EXPECT_EQ(0u, overruns);
             // Frames 4 and 5 arrive at a full ring, and each pushes out the oldest one: first 1,
             // then 2. That gives 2 overruns and leaves 3, 4 and 5.
             f.inject({frameRec(4, 0), frameRec(5, 0)});
             ASSERT_EQ(0, canifReadErrorCounters(f.handle, nullptr, nullptr, &overruns));
             EXPECT_EQ(2u, overruns) << "a ring of 4 holds 3; frames 1 and 2 went";
             for (uint32_t id : {3u, 4u, 5u}) {
                 IoctlFixture::ReadResult r = f.readFrame();
                 ASSERT_EQ(canOK, r.result);
                 EXPECT_EQ(id, r.id);
                 // The overrun mark belongs to the first frame read after the gap, so frame 3
                 // carries it and frames 4 and 5 do not.
                 EXPECT_EQ(id == 3 ? canMSG_SW_OVERRUN : 0u, r.flags & canMSG_SW_OVERRUN) << id;
             }
             EXPECT_EQ(canERR_NO_MESSAGE, f.readFrame().result);
         }},
        {"Code27RefusedByTheDriver", canIOCTL_SET_RX_QUEUE_SIZE, u32le(2000000), canERR_PARAM, {}, twoFramesInRing,
         [](IoctlFixture &f, const Bytes &) {
             // A refused size must change nothing: the ring keeps its default capacity, its
             // indices and the two frames from the before step, the first of which can still be
             // read.
             EXPECT_TRUE(debugHas("canIOCTL_SET_RX_QUEUE_SIZE failed, size=2000000 verr=101\n"));
             EXPECT_EQ(RASOM_DEFAULT_CAPACITY, f.rec->rasomCapacity);
             EXPECT_EQ(canOK, f.readFrame().result) << "the ring keeps what it held";
         }},

        /* ---- USB throttle ---- */
        {"Code28Throttle", canIOCTL_SET_USB_THROTTLE, u32le(7), canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) { EXPECT_EQ(7u, f.services().throttle); }},
        {"Code28ThrottleFails", canIOCTL_SET_USB_THROTTLE, u32le(7), canERR_HARDWARE, {},
         [](IoctlFixture &f) { f.failControl(ZDEV_IOCTL_USB_THROTTLE, ERROR_GEN_FAILURE); },
         [](IoctlFixture &, const Bytes &) {
             EXPECT_TRUE(debugHas("canIOCTL_SET_USB_THROTTLE failed, size=7 verr=203\n"));
         }},
        {"Code41ScaledThrottle", canIOCTL_SET_USB_THROTTLE_SCALED, u32le(100), canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) { EXPECT_EQ(100u, f.services().throttleScaled); }},
        {"Code41Above100Refused", canIOCTL_SET_USB_THROTTLE_SCALED, u32le(101), canERR_PARAM, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) { EXPECT_EQ(0u, f.requests(ZDEV_IOCTL_USB_THROTTLE)); }},
        {"Code41ScaledThrottleFails", canIOCTL_SET_USB_THROTTLE_SCALED, u32le(40), canERR_HARDWARE, {},
         [](IoctlFixture &f) { f.failControl(ZDEV_IOCTL_USB_THROTTLE, ERROR_GEN_FAILURE); },
         [](IoctlFixture &, const Bytes &) {
             EXPECT_TRUE(debugHas("canIOCTL_SET_USB_THROTTLE_SCALED failed, size=40 verr=203\n"));
         }},
        {"Code42ReadsScaledThrottle", canIOCTL_GET_USB_THROTTLE_SCALED, u32le(0x5A5A5A5A), canOK, u32le(33),
         [](IoctlFixture &f) {
             // Changes the one field in a copy of the card's services and writes the copy back; 33
             // is then what code 42 must return.
             CarddrvDeviceServices s = f.services();
             s.throttleScaled = 33;
             f.setServices(s);
         },
         nullptr},
        {"Code42Fails", canIOCTL_GET_USB_THROTTLE_SCALED, u32le(0x5A5A5A5A), canERR_HARDWARE, {},
         [](IoctlFixture &f) { f.failControl(ZDEV_IOCTL_USB_THROTTLE, ERROR_GEN_FAILURE); },
         [](IoctlFixture &, const Bytes &) {
             EXPECT_TRUE(debugHas("canIOCTL_GET_USB_THROTTLE_SCALED failed, size=0 verr=203\n"));
         }},

        /* ---- the second card information record ---- */
        {"Code29Word84", canIOCTL_GET_CARD_INFO2_WORD, u32le(0), canOK, u32le(0xC0DE2900),
         [](IoctlFixture &f) {
             // The code returns the four bytes at offset 84 of the record. The word is laid out
             // with u32le, the same byte order the expected buffer uses.
             CarddrvDeviceServices s = f.services();
             Bytes w = u32le(0xC0DE2900);
             memcpy(s.cardInfo2 + 84, w.data(), 4);
             f.setServices(s);
         },
         nullptr},
        {"Code29Refused", canIOCTL_GET_CARD_INFO2_WORD, u32le(0x5A5A5A5A), canERR_HARDWARE, {},
         [](IoctlFixture &f) { f.failControl(ZDEV_IOCTL_GET_CARD_INFO_2, ERROR_GEN_FAILURE); }, nullptr},

        /* ---- the clocks at bus on ---- */
        {"Code30ZeroKeepsTheClockAtBusOn", canIOCTL_SET_BUS_ON_CLOCK_RESET, u32le(0), canOK, {}, frozenClockAt50s,
         [](IoctlFixture &f, const Bytes &) {
             // The card's clock is frozen, so this reading in milliseconds must come back
             // unchanged after bus on unless the clock was reset.
             int32_t before = canifReadTimer(f.handle);
             EXPECT_GT(before, 49000) << "about 50 s since the channel's clock was last reset";
             // 4294967296 is 2^32, the span of a 32-bit timestamp. A value other than 0 is needed
             // here, as a fresh handle could not show whether bus on clears the extension.
             f.rec->rxWraps = 4294967296.0; /* one receive timestamp wrap so far */
             ASSERT_EQ(0, canifBusOn(f.handle));
             EXPECT_EQ(before, canifReadTimer(f.handle));
             EXPECT_EQ(0u, f.requests(TRNX_IOCTL_RESET_CLOCK));
             EXPECT_EQ(4294967296.0, f.rec->rxWraps) << "the time extension continues";
         }},
        {"Code30NonZeroResetsItAgain", canIOCTL_SET_BUS_ON_CLOCK_RESET, u32le(1), canOK, {},
         [](IoctlFixture &f) {
             // Switches the reset off first, so the tested value of 1 has a setting to reverse.
             // The clock is moved to 50 s so that a reading of 0 can come from the reset alone.
             frozenClockAt50s(f);
             ASSERT_EQ(canOK, f.ioctlValue(canIOCTL_SET_BUS_ON_CLOCK_RESET, 0));
         },
         [](IoctlFixture &f, const Bytes &) {
             // The same wrap value as in the row before, which must now be cleared along with the
             // clock. Keeping one and resetting the other would leave times off by whole wraps.
             f.rec->rxWraps = 4294967296.0;
             ASSERT_EQ(0, canifBusOn(f.handle));
             EXPECT_EQ(0, canifReadTimer(f.handle));
             EXPECT_EQ(1u, f.requests(TRNX_IOCTL_RESET_CLOCK));
             EXPECT_EQ(0.0, f.rec->rxWraps);
         }},

        /* ---- device echo and receive mode ---- */
        {"Code32DeviceEcho", canIOCTL_SET_DEVICE_ECHO, {1}, canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) {
             // The count shows that the request was made once; the value alone would not reveal a
             // repeated one.
             CarddrvDeviceServices s = f.services();
             EXPECT_EQ(1u, s.txEcho);
             EXPECT_EQ(1u, s.txEchoCount);
         }},
        {"Code32Fails", canIOCTL_SET_DEVICE_ECHO, {1}, canERR_HARDWARE, {},
         [](IoctlFixture &f) { f.failControl(ZDEV_IOCTL_SET_TXECHO, ERROR_GEN_FAILURE); }, nullptr},
        {"Code33ByteZeroSendsMode1", canIOCTL_SET_RECEIVE_MODE, {0}, canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) {
             // The sense is inverted: byte 0 sends mode 1, and the next row's byte 7 sends mode 0.
             // The second entry must stay 0, since the request concerns the handle's own channel.
             CarddrvDeviceState s = f.deviceState();
             EXPECT_EQ(1u, s.receiveMode[0]);
             EXPECT_EQ(0u, s.receiveMode[1]);
         }},
        {"Code33OtherByteSendsMode0", canIOCTL_SET_RECEIVE_MODE, {7}, canOK, {},
         [](IoctlFixture &f) { ASSERT_EQ(canOK, f.ioctlByte(canIOCTL_SET_RECEIVE_MODE, 0)); },
         [](IoctlFixture &f, const Bytes &) { EXPECT_EQ(0u, f.deviceState().receiveMode[0]); }},
        {"Code33Fails", canIOCTL_SET_RECEIVE_MODE, {0}, canERR_HARDWARE, {},
         [](IoctlFixture &f) { f.failControl(TRNX_IOCTL_SET_RECEIVE_MODE, ERROR_GEN_FAILURE); }, nullptr},

        /* ---- channel quality (the card's defaults: quality 80, bus type 1, rtt 2, last seen 3) ---- */
        {"Code34Quality", canIOCTL_GET_CHANNEL_QUALITY, u32le(0), canOK, u32le(80), nullptr,
         [](IoctlFixture &, const Bytes &) { EXPECT_TRUE(debugHas("canIOCTL_GET_CHANNEL_QUALITY: 80\n")); }},
        {"Code35RoundTripTime", canIOCTL_GET_ROUNDTRIP_TIME, u32le(0), canOK, u32le(2), nullptr,
         [](IoctlFixture &, const Bytes &) { EXPECT_TRUE(debugHas("canIOCTL_GET_ROUNDTRIP_TIME: 2\n")); }},
        {"Code36BusType", canIOCTL_GET_BUS_TYPE, cat(u32le(0), {0xEE}), canOK, cat(u32le(1), {0xEE}), nullptr,
         [](IoctlFixture &, const Bytes &) { EXPECT_TRUE(debugHas("canIOCTL_GET_BUS_TYPE: 1\n")); }},
        {"Code38LastSeen", canIOCTL_GET_LAST_SEEN, u32le(0), canOK, u32le(3), nullptr,
         [](IoctlFixture &, const Bytes &) { EXPECT_FALSE(debugHas("canIOCTL_GET_LAST_SEEN")); }},
        {"Code35NotFilledByTheDevice", canIOCTL_GET_ROUNDTRIP_TIME, u32le(0x5A5A5A5A), canERR_NOT_IMPLEMENTED, {},
         [](IoctlFixture &f) { setQualityMask(f, 0x02); }, nullptr},
        {"Code34RequestFails", canIOCTL_GET_CHANNEL_QUALITY, u32le(0x5A5A5A5A), canERR_HARDWARE, {},
         [](IoctlFixture &f) { f.failControl(ZDEV_IOCTL_GET_CHANNEL_QUALITY, ERROR_GEN_FAILURE); }, nullptr},

        /* ---- device name, treflist, transmit interval ---- */
        {"Code37DeviceName", canIOCTL_GET_DEVICE_NAME, Bytes(40, 0xEE), canOK,
         cat(cat(Bytes{'S', 'X', ' ', 'D', 'e', 'v', 'i', 'c', 'e'}, Bytes(23, 0)), Bytes(8, 0xEE)), nullptr,
         nullptr},
        {"Code37Fails", canIOCTL_GET_DEVICE_NAME, Bytes(32, 0xEE), canERR_HARDWARE, Bytes(32, 0),
         [](IoctlFixture &f) { f.failControl(ZDEV_IOCTL_GET_DEVICE_NAME, ERROR_GEN_FAILURE); }, nullptr},
        {"Code39Treflist", canIOCTL_READ_TREFLIST, Bytes(256, 0), canOK, pattern(256, 0x10),
         [](IoctlFixture &f) {
             // The full 256 bytes are prepared with a pattern that wraps, so a reply cut short or
             // shifted by a byte differs from the expected buffer.
             CarddrvDeviceServices s = f.services();
             Bytes p = pattern(256, 0x10);
             memcpy(s.treflist, p.data(), 256);
             f.setServices(s);
         },
         nullptr},
        {"Code39ShortBufferRefusedWithoutRequest", canIOCTL_READ_TREFLIST, Bytes(255, 0), canERR_PARAM, {},
         nullptr,
         [](IoctlFixture &f, const Bytes &) { EXPECT_EQ(0u, f.requests(ZDEV_IOCTL_READ_TREFLIST)); }},
        {"Code40TransmitInterval", canIOCTL_TX_INTERVAL, u32le(250), canOK, u32le(250), nullptr,
         [](IoctlFixture &f, const Bytes &) { EXPECT_EQ(250u, f.services().txInterval); }},
        {"Code40Fails", canIOCTL_TX_INTERVAL, u32le(250), canERR_HARDWARE, {},
         [](IoctlFixture &f) { f.failControl(ZDEV_IOCTL_TX_INTERVAL, ERROR_GEN_FAILURE); }, nullptr},

        /* ---- local acknowledgement marks ---- */
        {"Code46LocalAcknowledgements", canIOCTL_SET_LOCAL_TXACK, {1}, canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) {
             EXPECT_TRUE(debugHas("canIOCTL_SET_LOCAL_TXACK: t=1 t2=1\n"));
             // The fourth argument, 0x20, marks the record as the driver would. The reader sees
             // canMSG_LOCAL_TX_ACK because the mode is on; the next row injects the same record
             // with the mode off and must not see it.
             f.inject({frameRec(0x42, 0, 0, 0x20)});
             EXPECT_TRUE(f.readFrame().flags & canMSG_LOCAL_TX_ACK);
         }},
        {"Code46Off", canIOCTL_SET_LOCAL_TXACK, {0}, canOK, {},
         [](IoctlFixture &f) { ASSERT_EQ(canOK, f.ioctlByte(canIOCTL_SET_LOCAL_TXACK, 1)); },
         [](IoctlFixture &f, const Bytes &) {
             f.inject({frameRec(0x42, 0, 0, 0x20)});
             IoctlFixture::ReadResult r = f.readFrame();
             // The read has to succeed before the flag is examined, because a missing frame would
             // also show no flag.
             ASSERT_EQ(canOK, r.result);
             EXPECT_EQ(0u, r.flags & canMSG_LOCAL_TX_ACK);
         }},
        {"Code46OtherByteChangesNothing", canIOCTL_SET_LOCAL_TXACK, {5, 0}, canOK, {},
         [](IoctlFixture &f) { ASSERT_EQ(canOK, f.ioctlByte(canIOCTL_SET_LOCAL_TXACK, 1)); },
         [](IoctlFixture &f, const Bytes &) {
             // The byte 5 is neither 0 nor 1, so the mode set in the before step stays. As with
             // code 7, t2 is the buffer's length, here 2.
             EXPECT_TRUE(debugHas("canIOCTL_SET_LOCAL_TXACK: t=5 t2=2\n"));
             EXPECT_EQ(MODE_LOCAL_TX_ACK, f.rec->modeFlags);
         }},

        /* ---- the driver's timestamp tick ---- */
        {"Code47TickToldAndUsed", canIOCTL_SET_DRIVER_TICK, u32le(20), canOK, {}, nullptr,
         [](IoctlFixture &f, const Bytes &) {
             // The tick is kept in two places that must agree: the card stamps in it and the
             // library converts with it. 1000 ticks of 20 us are 20000 us, so the frame's time is
             // 20 ms.
             uint32_t tick = 0;
             ASSERT_EQ(0, carddrv_channel_tick_us(kBase, 0, 0, &tick));
             EXPECT_EQ(20u, tick);
             EXPECT_EQ(20u, f.rec->driverTickUs);
             readsTime(f, 1000, 20); /* 1000 ticks of 20 us in milliseconds */
         }},
        {"Code47ZeroSends10", canIOCTL_SET_DRIVER_TICK, u32le(0), canOK, {},
         [](IoctlFixture &) { ASSERT_EQ(0, carddrv_channel_set_tick_us(kBase, 0, 0, 33)); },
         [](IoctlFixture &f, const Bytes &) {
             // The before step put the card's tick at 33, and the request itself is inspected, so
             // the 10 is seen to have been sent and not merely left over from the default.
             expectPassIn(f, CARDDRV_PASS_A5F, 4, u32le(10));
             EXPECT_EQ(10u, f.rec->driverTickUs);
         }},
        {"Code47RefusedKeepsTheTick", canIOCTL_SET_DRIVER_TICK, u32le(30), canERR_PARAM, {},
         [](IoctlFixture &f) { f.failControl(ZDEV_IOCTL_FUNC_A5F, ERROR_GEN_FAILURE); },
         [](IoctlFixture &f, const Bytes &) {
             // The card refused 30, so the library must go on converting with 10: 1000 ticks still
             // read as 10 ms. Taking over the new value before the answer would give 30.
             EXPECT_EQ(10u, f.rec->driverTickUs);
             readsTime(f, 1000, 10);
         }},
        {"Code48ReadsAndTakesTheTick", canIOCTL_GET_DRIVER_TICK, u32le(0), canOK, u32le(25),
         [](IoctlFixture &) { ASSERT_EQ(0, carddrv_channel_set_tick_us(kBase, 0, 0, 25)); },
         [](IoctlFixture &f, const Bytes &) {
             // The tick was changed on the card behind the library's back. Reading it also updates
             // the conversion: 1000 ticks of 25 us now read as 25 ms.
             EXPECT_EQ(25u, f.rec->driverTickUs);
             readsTime(f, 1000, 25);
         }},
        {"Code48RefusedKeepsTheTick", canIOCTL_GET_DRIVER_TICK, u32le(0x5A5A5A5A), canERR_PARAM, {},
         [](IoctlFixture &f) {
             // The card holds 25 while the library still holds 10. When the request fails, the
             // library must keep its 10 and leave the caller's buffer alone.
             ASSERT_EQ(0, carddrv_channel_set_tick_us(kBase, 0, 0, 25));
             f.failControl(ZDEV_IOCTL_FUNC_A60, ERROR_GEN_FAILURE);
         },
         [](IoctlFixture &f, const Bytes &) { EXPECT_EQ(10u, f.rec->driverTickUs); }},
    };
    return table;
}

// TestWithParam supplies the row and IoctlFixture the open handles. Set-up and tear-down run
// around every row, so a mode, a failure rule or a clock setting from one row does not depend on
// the order of the others.
class IoctlCodes : public ::testing::TestWithParam<IoctlCase>, public IoctlFixture {
protected:
    void SetUp() override { setUp(); }
    void TearDown() override { tearDown(); }
};

TEST_P(IoctlCodes, ResultBufferAndEffect)
{
    const IoctlCase &c = GetParam();
    // An ASSERT that fails inside a step returns from that step alone. The check of
    // HasFatalFailure stops the test here, since the call would otherwise run on a state that was
    // never prepared.
    if (c.before != nullptr) {
        c.before(*this);
        ASSERT_FALSE(HasFatalFailure());
    }
    // The row is shared and constant, so the call works on a copy, and arg stays available for the
    // comparison below.
    Bytes buffer = c.arg;
    // An empty vector's data() need not be null, so NULL is passed explicitly to keep what the
    // table promises for an empty argument.
    int32_t r = ioctl(c.code, buffer.empty() ? nullptr : buffer.data(), uint32_t(buffer.size()));
    EXPECT_EQ(c.result, r);
    if (!c.outByEffect) {
        // The whole buffer is compared, including bytes behind a short reply, so a write past what
        // the code should fill is noticed. Refused calls with an empty out must leave every byte
        // of arg in place.
        EXPECT_EQ(c.out.empty() ? c.arg : c.out, buffer);
    }
    if (c.effect != nullptr) {
        // Runs even when the result or the buffer did not match, because those checks do not end
        // the test; the effect may then add failures of its own.
        c.effect(*this, buffer);
    }
}

// Makes one test of each row and names it after the row, for example
// Table/IoctlCodes.ResultBufferAndEffect/Code12ReadsTimeUnit, so a single code can be picked with
// a filter.
INSTANTIATE_TEST_SUITE_P(Table, IoctlCodes, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<IoctlCase> &info) { return std::string(info.param.name); });

} // namespace
