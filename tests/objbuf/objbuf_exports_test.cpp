/* The object-buffer exports against the driver: the records they send, canifObjBufWrite's
 * checks and flag encoding beside canifWrite's, every export's refusals, and a fault-injection
 * loop over the requests of a buffer's setup. */
#include <functional>
#include <string>

#include "canio_objbuf.h"
#include "common/bytes.h"
#include "objbuf_fixture.h"

namespace {

constexpr const char *kTxDevice = "sxpcie0a.init";
// The nine calls in the field-by-field test send and take back this same size, whatever they use
// of it. The write has its own record and the free-all sends no input.
constexpr uint32_t kReqSize = 88;
// A 16-byte head and then the data. The length stays 256 even for a frame without data.
constexpr uint32_t kWriteSize = 256;

/* The input of the last control request of `code`. */
CarddrvLogEntry lastRequest(uint32_t code)
{
    // Zeroed, so a caller gets an empty entry rather than garbage when nothing was logged for the
    // code.
    CarddrvLogEntry e{};
    long at = -1;
    // The search runs forward from a start position, so the last match is found by restarting one
    // past the previous hit until the result is negative.
    for (long i = carddrv_log_find(CARDDRV_OP_CONTROL, code, 0); i >= 0;
         i = carddrv_log_find(CARDDRV_OP_CONTROL, code, (size_t)i + 1)) {
        at = i;
    }
    // EXPECT rather than ASSERT: ASSERT returns without a value, which a function returning an
    // entry cannot do. The check below then keeps -1 from being turned into a huge position.
    EXPECT_GE(at, 0) << std::hex << code;
    if (at >= 0) {
        carddrv_log_get((size_t)at, &e);
    }
    return e;
}

/* An 88-byte ObjBufRequest with these words at these offsets, zero elsewhere. */
Bytes request(std::initializer_list<std::pair<size_t, uint32_t>> fields)
{
    // Starting from zeros makes the comparison cover the unused bytes too. For example {20, 12345}
    // puts 0x3039 as 39 30 00 00 at bytes 20 to 23, and the other 84 bytes must be zero in what
    // was sent.
    Bytes b(kReqSize, 0);
    for (const auto &f : fields) {
        Bytes w = u32le(f.second);
        std::copy(w.begin(), w.end(), b.begin() + (long)f.first);
    }
    return b;
}

} // namespace

// The table is run in order and its rows depend on one another: the two buffers made first are 0
// and 1, the Allocate row makes number 2, and the Free row at the end gives that one back. Period,
// count and burst go to the periodic buffer 0, the filter to the auto-response buffer 1, because
// the card refuses a filter or a period on the other type.
TEST_F(ObjBufTest, EachRequestSendsItsFieldsAtTheirOffsetsAndZerosElsewhere)
{
    int32_t index = canifObjBufAllocate(tx, CARDDRV_OBJBUF_PERIODIC_TX);
    ASSERT_EQ(0, index) << "the index the driver replied with, 0 included";
    int32_t second = canifObjBufAllocate(tx, CARDDRV_OBJBUF_AUTO_RESPONSE);
    ASSERT_EQ(1, second);
    // `call` has to yield canOK on success, so the Allocate row turns its index, which is 2 here,
    // into 0. `sent` is the whole expected input.
    struct Case {
        uint32_t code;
        std::function<int32_t()> call;
        Bytes sent;
    } cases[] = {
        {ZDEV_IOCTL_OBJBUF_ALLOCATE, [&] { return canifObjBufAllocate(tx, 1) >= 0 ? 0 : -1; }, request({{16, 1}})},
        {ZDEV_IOCTL_OBJBUF_SET_PERIOD, [&] { return canifObjBufSetPeriod(tx, 0, 12345); },
         request({{0, 0}, {20, 12345}})},
        {ZDEV_IOCTL_OBJBUF_SET_MSG_COUNT, [&] { return canifObjBufSetMsgCount(tx, 0, 9); }, request({{20, 9}})},
        {ZDEV_IOCTL_OBJBUF_SEND_BURST, [&] { return canifObjBufSendBurst(tx, 0, 3); }, request({{20, 3}})},
        {ZDEV_IOCTL_OBJBUF_SET_FILTER, [&] { return canifObjBufSetFilter(tx, 1, 0x80000123u, 0xFFFF0000u); },
         request({{0, 1}, {4, 0x80000123u}, {8, 0xFFFF0000u}})},
        {ZDEV_IOCTL_OBJBUF_SET_FLAGS, [&] { return canifObjBufSetFlags(tx, 1, 0xA5); },
         request({{0, 1}, {12, 0xA5}})},
        {ZDEV_IOCTL_OBJBUF_ENABLE, [&] { return canifObjBufEnable(tx, 1); }, request({{0, 1}})},
        {ZDEV_IOCTL_OBJBUF_DISABLE, [&] { return canifObjBufDisable(tx, 1); }, request({{0, 1}})},
        {ZDEV_IOCTL_OBJBUF_FREE, [&] { return canifObjBufFree(tx, 2); }, request({{0, 2}})},
    };
    for (Case &c : cases) {
        // With the log emptied before the call, the request found afterwards can only be this
        // row's, not one from the setup above.
        carddrv_log_clear();
        ASSERT_EQ(canOK, c.call()) << std::hex << c.code;
        CarddrvLogEntry e = lastRequest(c.code);
        EXPECT_EQ(kReqSize, e.inLen);
        EXPECT_EQ(kReqSize, e.outLen);
        EXPECT_EQ(c.sent, Bytes(e.in, e.in + kReqSize)) << std::hex << c.code;
    }
    // Buffers 0 and 1 are still allocated here, so the count of 0 at the end shows that the one
    // request released them both. Both logs are emptied first so that the request and the debug
    // line are from this call.
    carddrv_log_clear();
    sxplat_debug_clear();
    ASSERT_EQ(canOK, canifObjBufFreeAll(tx));
    CarddrvLogEntry e = lastRequest(ZDEV_IOCTL_OBJBUF_FREE_ALL);
    EXPECT_EQ(0u, e.inLen);
    EXPECT_TRUE(e.inNull);
    EXPECT_NE(std::string::npos, debugText().find("canio_objbuf_free_all() -> 1, 0\n"));
    EXPECT_EQ(0, carddrv_objbuf_count(kBase, 0, 0));
}

TEST_F(ObjBufTest, WriteCopiesOnlyTheFramesBytes)
{
    int32_t index = canifObjBufAllocate(tx, CARDDRV_OBJBUF_PERIODIC_TX);
    ASSERT_GE(index, 0);
    // No byte of the pattern is zero, so a byte copied beyond the frame's length shows up against
    // the zero tail.
    uint8_t data[64];
    for (int i = 0; i < 64; i++) {
        data[i] = (uint8_t)(i + 1);
    }
    // `copied` is how many data bytes must reach the request, which differs from `dlc` for a
    // remote frame: it sends length 8 but no data, and may therefore come with a null pointer.
    struct Case {
        const void *msg;
        uint32_t dlc, flags, copied, objectFlags;
    } cases[] = {
        {nullptr, 0, 0, 0, 0},
        {nullptr, 8, canMSG_REMOTE, 0, 0x10},
        {data, 3, 0, 3, 0},
        {data, 8, 0, 8, 0},
        {data, 20, canMSG_FD, 20, 0x20},
        {data, 64, canMSG_FD, 64, 0x20},
    };
    for (const Case &c : cases) {
        carddrv_log_clear();
        sxplat_debug_clear();
        ASSERT_EQ(canOK, canifObjBufWrite(tx, index, 0x100, c.msg, c.dlc, c.flags)) << c.dlc;
        CarddrvLogEntry e = lastRequest(ZDEV_IOCTL_OBJBUF_WRITE);
        ASSERT_EQ(kWriteSize, e.inLen);
        // The expected record is index, identifier, length and object flags in four words, then
        // the data from byte 16. For the 20-byte CAN FD row, bytes 16 to 35 hold 1 to 20 and bytes
        // 36 to 255 stay zero.
        Bytes want(kWriteSize, 0);
        Bytes head = words({(uint32_t)index, 0x100, c.dlc, c.objectFlags}, 16);
        std::copy(head.begin(), head.end(), want.begin());
        std::copy(data, data + c.copied, want.begin() + 16);
        EXPECT_EQ(want, Bytes(e.in, e.in + kWriteSize)) << c.dlc;
        char line[64];
        snprintf(line, sizeof line, "canio_objbuf_write() -> 1, 0 <0x%x>\n", c.objectFlags);
        const std::string text = debugText();
        EXPECT_NE(std::string::npos, text.find(line)) << text;
    }
}

/* canifObjBufWrite's checks and flag encoding beside canifWrite's, one frame each row. Both are
 * written on channel 0 while it is off bus, so canifWrite's record stays in the transmit queue. */
class ObjBufWriteTable : public ObjBufTest {
protected:
    void SetUp() override
    {
        ObjBufTest::SetUp();
        ASSERT_EQ(canOK, canifBusOff(tx));
        // One buffer serves all the rows and is written over again and again. A row that is
        // refused leaves the previous row's content on the card.
        index = canifObjBufAllocate(tx, CARDDRV_OBJBUF_PERIODIC_TX);
        ASSERT_GE(index, 0);
    }
    int32_t index = -1;
};

TEST_F(ObjBufWriteTable, ChecksAndFlagEncodingAgainstCanifWrite)
{
    constexpr uint32_t FD = canMSG_FD, FDF = canMSG_FD_FLAG, EXT = canMSG_EXT, STD = canMSG_STD;
    constexpr uint32_t TXO = canMSG_TX_ONLY, RTR = canMSG_REMOTE;
    // Must differ from any flag value a row expects. 99 is 0x63, which no row has.
    constexpr int NONE = 99; /* nothing written */
    // In canifWrite's record the driver flags are byte 12, the second flags byte 3, and an
    // extended identifier has bit 31 set in the word at byte 8. The buffer request marks an
    // extended identifier with the same bit, in its word at byte 4.
    struct Row {
        const char *name;
        uint32_t flags, dlc;
        bool msgNull;
        uint32_t modeFlags;  /* the handle's, for this row */
        bool txOnlyCap;
        int32_t write;       /* canifWrite's result */
        int wDrv, wFlags2;   /* its record's driver flags and second flags (NONE: refused) */
        bool wExt;
        int32_t objbuf;      /* canifObjBufWrite's result */
        int objFlags;        /* its object flags (NONE: refused) */
        bool oExt;
    };
    const uint32_t fdMode = MODE_CAN_FD;
    // The two encodings differ. canifWrite starts from 0x40 and adds 0x10 for remote or 0x20 for
    // CAN FD, with the FD flag (0x01) and transmit-only (0x04) in the second byte. The buffer
    // keeps it all in one word: 0x10 remote, 0x20 CAN FD, 0x40 FD flag, 0x80 transmit-only, so FD
    // with the flag is 0x60. The buffer write also accepts STD with EXT together, as extended,
    // ignores the handle's extended default, and drops the receive-only, error-frame and driver
    // bits.
    const Row rows[] = {
        {"classic std", STD, 8, false, fdMode, false, 0, 0x40, 0, false, 0, 0, false},
        {"no kind flag", 0, 8, false, fdMode, false, 0, 0x40, 0, false, 0, 0, false},
        {"extended", EXT, 8, false, fdMode, false, 0, 0x40, 0, true, 0, 0, true},
        {"extended default of the handle", 0, 8, false, fdMode | MODE_EXT_DEFAULT, false, 0, 0x40, 0, true, 0, 0,
         false},
        {"std and ext", STD | EXT, 8, false, fdMode, false, canERR_PARAM, NONE, 0, false, 0, 0, true},
        {"remote without data", RTR, 8, true, fdMode, false, 0, 0x50, 0, false, 0, 0x10, false},
        {"remote with data", RTR | EXT, 4, false, fdMode, false, 0, 0x50, 0, true, 0, 0x10, true},
        {"classic 9", 0, 9, false, fdMode, false, canERR_PARAM, NONE, 0, false, canERR_PARAM, NONE, false},
        {"classic 9, large DLC", 0, 9, false, fdMode | MODE_LARGE_DLC, false, 0, 0x40, 0, false, 0, 0, false},
        {"fd 20", FD, 20, false, fdMode, false, 0, 0x60, 0, false, 0, 0x20, false},
        {"fd 20 on a classic handle", FD, 20, false, 0, false, canERR_PARAM, NONE, 0, false, canERR_PARAM, NONE,
         false},
        {"fd 25", FD, 25, false, fdMode, false, canERR_PARAM, NONE, 0, false, canERR_PARAM, NONE, false},
        {"fd 64 with the flag", FD | FDF | EXT, 64, false, fdMode, false, 0, 0x60, 0x01, true, 0, 0x60, true},
        {"fd flag alone", FDF, 8, false, fdMode, false, canERR_PARAM, NONE, 0, false, canERR_PARAM, NONE, false},
        {"fd remote", FD | RTR, 0, true, fdMode, false, canERR_PARAM, NONE, 0, false, canERR_PARAM, NONE, false},
        {"tx only, capable", TXO, 8, false, fdMode, true, 0, 0x40, 0x04, false, 0, 0x80, false},
        {"tx only, not capable", TXO, 8, false, fdMode, false, canERR_UNSUPPORTED_FEATURE, NONE, 0, false,
         canERR_UNSUPPORTED_FEATURE, NONE, false},
        // canifWrite looks at the capability before the CAN FD flag, canifObjBufWrite last of all.
        {"tx only with a bad fd flag", TXO | FDF, 8, false, fdMode, false, canERR_UNSUPPORTED_FEATURE, NONE, 0,
         false, canERR_PARAM, NONE, false},
        {"tx only with both kinds", TXO | STD | EXT, 8, false, fdMode, false, canERR_UNSUPPORTED_FEATURE, NONE, 0,
         false, canERR_UNSUPPORTED_FEATURE, NONE, true},
        {"receive-only flag", canMSG_RX_FLAG_02, 8, false, fdMode, false, canERR_PARAM, NONE, 0, false, 0, 0, false},
        {"error frame", canMSG_ERROR_FRAME, 8, false, fdMode, false, 0, 0x01, 0, false, 0, 0, false},
        {"driver bits", canMSG_DRV_BIT08 | canMSG_DRV_BIT04, 8, false, fdMode, false, 0, 0x4C, 0, false, 0, 0,
         false},
        {"delay command", canMSG_TX_DELAY, 5, true, fdMode, false, 0, 0x40, 0, true, 0, 0, false},
        {"no data, length 2", 0, 2, true, fdMode, false, canERR_PARAM, NONE, 0, false, canERR_PARAM, NONE, false},
    };
    uint8_t data[64];
    for (int i = 0; i < 64; i++) {
        data[i] = (uint8_t)(0xA0 + i);
    }
    // The rows change the library's own record of the handle directly, so a mode or a capability
    // can be tried without reopening the channel.
    HandleRecord *rec = &handleTable[tx];
    const uint32_t caps = rec->capabilities;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        rec->modeFlags = r.modeFlags;
        // One capability bit is set or cleared and the others stay as the handle had them.
        rec->capabilities = r.txOnlyCap ? caps | CHCAP_TX_ONLY_FLAG : caps & ~CHCAP_TX_ONLY_FLAG;
        const void *msg = r.msgNull ? nullptr : data;
        // The channel is off bus, so an earlier row's record would still be queued and be taken
        // for this row's.
        ASSERT_EQ(0, carddrv_tx_clear(kBase, 0, 0));
        EXPECT_EQ(r.write, canifWrite(tx, 0x1A5, msg, r.dlc, r.flags));
        uint8_t wire[22];
        if (r.wDrv == NONE) {
            EXPECT_EQ(0u, carddrv_tx_count(kBase, 0, 0));
        } else {
            EXPECT_EQ(1, carddrv_tx_take(kBase, 0, 0, wire));
            EXPECT_EQ(r.wDrv, wire[12]);
            EXPECT_EQ(r.wFlags2, wire[3]);
            EXPECT_EQ(r.wExt, (wordAt(wire, 8) & 0x80000000u) != 0);
        }

        carddrv_log_clear();
        EXPECT_EQ(r.objbuf, canifObjBufWrite(tx, index, 0x1A5, msg, r.dlc, r.flags));
        if (r.objFlags == NONE) {
            EXPECT_EQ(0u, controlRequestCount(ZDEV_IOCTL_OBJBUF_WRITE)) << "refused before any request";
            // There is no request to look at, and the buffer on the card still holds what an
            // earlier row wrote.
            continue;
        }
        CarddrvLogEntry e = lastRequest(ZDEV_IOCTL_OBJBUF_WRITE);
        EXPECT_EQ(r.oExt ? 0x800001A5u : 0x1A5u, wordAt(e.in, 4));
        EXPECT_EQ(r.dlc, wordAt(e.in, 8));
        EXPECT_EQ((uint32_t)r.objFlags, wordAt(e.in, 12));
        CarddrvObjBuf b = card((uint32_t)index);
        EXPECT_EQ((uint32_t)r.objFlags, b.objectFlags) << "the card holds what was sent";
    }
    // The last row left the transmit-only capability cleared. The identifier cases below run with
    // the handle's own capabilities and in CAN FD mode.
    rec->capabilities = caps;
    rec->modeFlags = MODE_CAN_FD;

    // An identifier is cut to its kind's width, as canifWrite cuts it: bit 31 of a standard one
    // never makes the card's frame extended.
    struct IdCase {
        // A standard identifier keeps 11 bits, so 0x800001A5 becomes 0x1A5. An extended one keeps
        // 29 bits and gets bit 31 as its mark, so 0xFFFFFFFF becomes 0x1FFFFFFF and then
        // 0x9FFFFFFF.
        uint32_t id, flags, wire;
    } ids[] = {{0x800001A5u, canMSG_STD, 0x1A5u}, {0x800001A5u, 0, 0x1A5u}, {0xFFFFFFFFu, canMSG_EXT, 0x9FFFFFFFu}};
    for (const IdCase &c : ids) {
        carddrv_log_clear();
        ASSERT_EQ(canOK, canifObjBufWrite(tx, index, c.id, data, 8, c.flags));
        EXPECT_EQ(c.wire, wordAt(lastRequest(ZDEV_IOCTL_OBJBUF_WRITE).in, 4)) << std::hex << c.id;
        ASSERT_EQ(0, carddrv_tx_clear(kBase, 0, 0));
        ASSERT_EQ(canOK, canifWrite(tx, c.id, data, 8, c.flags));
        uint8_t wire[22];
        ASSERT_EQ(1, carddrv_tx_take(kBase, 0, 0, wire));
        EXPECT_EQ(c.wire, wordAt(wire, 8)) << std::hex << c.id;
    }
}

TEST_F(ObjBufTest, ExportsRefuseBadStateHandlesAndWhatTheDriverRefuses)
{
    // Taking just the handle lets the same list run against bad handles, a failing device and an
    // unloaded library. The calls use buffer 5, which tx does not have, so a request that got as
    // far as the card would be answered with canERR_PARAM instead of the errors expected here.
    struct Export {
        const char *name;
        std::function<int32_t(int32_t handle)> call;
    };
    const Export all[] = {
        {"Allocate", [](int32_t h) { return canifObjBufAllocate(h, CARDDRV_OBJBUF_PERIODIC_TX); }},
        {"Free", [](int32_t h) { return canifObjBufFree(h, 5); }},
        {"FreeAll", [](int32_t h) { return canifObjBufFreeAll(h); }},
        {"Write", [](int32_t h) { return canifObjBufWrite(h, 5, 1, "ab", 2, 0); }},
        {"SetFilter", [](int32_t h) { return canifObjBufSetFilter(h, 5, 1, 2); }},
        {"SetFlags", [](int32_t h) { return canifObjBufSetFlags(h, 5, 1); }},
        {"SetPeriod", [](int32_t h) { return canifObjBufSetPeriod(h, 5, 1000); }},
        {"SetMsgCount", [](int32_t h) { return canifObjBufSetMsgCount(h, 5, 1); }},
        {"Enable", [](int32_t h) { return canifObjBufEnable(h, 5); }},
        {"Disable", [](int32_t h) { return canifObjBufDisable(h, 5); }},
        {"SendBurst", [](int32_t h) { return canifObjBufSendBurst(h, 5, 1); }},
    };
    for (const Export &x : all) {
        SCOPED_TRACE(x.name);
        carddrv_log_clear();
        for (int32_t bad : {-1, 64, 63, 1000}) {
            EXPECT_EQ(canERR_INVALID_HANDLE, x.call(bad));
        }
        EXPECT_EQ(0u, controlRequestCount(0));
        // A request the device fails: the system error mapped (a device gone is hardware).
        int rule = carddrv_fail_control(kTxDevice, 0, 0, ERROR_FILE_NOT_FOUND);
        // The rule names code 0 and so catches whichever request the export sends. One hit means
        // the export asked once and did not try again after the failure.
        EXPECT_EQ(canERR_HARDWARE, x.call(tx));
        EXPECT_EQ(1u, carddrv_rule_hits(rule));
        carddrv_rule_remove(rule);
        rule = carddrv_fail_control(kTxDevice, 0, 0, ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(canERR_NO_MEMORY, x.call(tx));
        // The rule has to go before the next export runs, or it would still be there to fail that
        // one's request.
        carddrv_rule_remove(rule);
    }
    // What the card refuses: a buffer the handle does not have, settings of another type's.
    EXPECT_EQ(canERR_PARAM, canifObjBufEnable(tx, 5));
    // This is also the value canio_objbuf_allocate returns on failure, so using it as an index
    // must be refused.
    EXPECT_EQ(canERR_PARAM, canifObjBufEnable(tx, 0xFFFFFFFFu));
    // 0 and the limit are the values just outside the accepted types.
    EXPECT_EQ(canERR_PARAM, canifObjBufAllocate(tx, 0));
    EXPECT_EQ(canERR_PARAM, canifObjBufAllocate(tx, CARDDRV_OBJBUF_TYPE_LIMIT));
    // The failed calls above made no buffers, so these two get indexes 0 and 1, which the limit of
    // 3 further down relies on.
    int32_t periodicIndex = canifObjBufAllocate(tx, CARDDRV_OBJBUF_PERIODIC_TX);
    int32_t answer = canifObjBufAllocate(tx, CARDDRV_OBJBUF_AUTO_RESPONSE);
    EXPECT_EQ(canERR_PARAM, canifObjBufSetFilter(tx, periodicIndex, 0, 0));
    EXPECT_EQ(canERR_PARAM, canifObjBufSetPeriod(tx, answer, 1000));
    // One below the shortest period and, next, one above the largest burst: both ends are tested
    // at the first value refused.
    EXPECT_EQ(canERR_PARAM, canifObjBufSetPeriod(tx, periodicIndex, CARDDRV_OBJBUF_PERIOD_MIN_US - 1));
    EXPECT_EQ(canERR_PARAM, canifObjBufSendBurst(tx, periodicIndex, CARDDRV_OBJBUF_BURST_MAX + 1));
    EXPECT_EQ(canERR_PARAM, canifObjBufEnable(rx, periodicIndex)) << "another handle's buffer";
    // The card runs out of buffers.
    ASSERT_EQ(0, carddrv_objbuf_set_limit(kBase, 0, 0, 3));
    // Buffers 0 and 1 are taken, so a limit of 3 leaves room for index 2 and the next request
    // fails. Freeing 1 makes room again, and the freed index is handed out anew.
    EXPECT_EQ(2, canifObjBufAllocate(tx, CARDDRV_OBJBUF_PERIODIC_TX));
    EXPECT_EQ(canERR_NO_MEMORY, canifObjBufAllocate(tx, CARDDRV_OBJBUF_PERIODIC_TX));
    EXPECT_EQ(canOK, canifObjBufFree(tx, 1));
    EXPECT_EQ(1, canifObjBufAllocate(tx, CARDDRV_OBJBUF_PERIODIC_TX));

    // Before the library is started: -8 for all, and the write's own first check before that.
    canifUnloadLibrary();
    for (const Export &x : all) {
        EXPECT_EQ(canERR_NOT_INITIALISED, x.call(0)) << x.name;
    }
    // Null data with length 2 is refused before the library's state is looked at. With the remote
    // flag no data is needed, so the call gets past that check and reports that the library is not
    // started.
    EXPECT_EQ(canERR_PARAM, canifObjBufWrite(0, 0, 1, nullptr, 2, 0));
    EXPECT_EQ(canERR_NOT_INITIALISED, canifObjBufWrite(0, 0, 1, nullptr, 2, canMSG_REMOTE));
}

TEST_F(ObjBufTest, AllocateTakesTheReplysIndexAndFailsWithTheRequestsError)
{
    // The index comes from the reply, whatever the card keeps.
    CarddrvRule rule;
    // The rule lets the request through and puts 9 in the reply's first word, which is where the
    // index is read from.
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_CONTROL;
    rule.code = ZDEV_IOCTL_OBJBUF_ALLOCATE;
    rule.patchOffset = 0;
    rule.patchValue = 9;
    int id = carddrv_rule_add(&rule);
    EXPECT_EQ(9, canifObjBufAllocate(tx, CARDDRV_OBJBUF_PERIODIC_TX));
    carddrv_rule_remove(id);
    // A failed request that still wrote its reply: the error, not the index.
    rule.fail = 1;
    // The patch is still in the rule, so the failed request's reply carries 9 as well. Neither the
    // export nor the lower-level call may return it.
    rule.writeReply = 1;
    rule.error = ERROR_GEN_FAILURE;
    id = carddrv_rule_add(&rule);
    EXPECT_EQ(canERR_HARDWARE, canifObjBufAllocate(tx, CARDDRV_OBJBUF_PERIODIC_TX));
    EXPECT_EQ(0xFFFFFFFFu, canio_objbuf_allocate(handleTable[tx].fileHandle, CARDDRV_OBJBUF_PERIODIC_TX));
    carddrv_rule_remove(id);
    // An access refusal the handle does not report maps to success, yet no buffer was made: the
    // result must not read as index 0.
    int kept = carddrv_objbuf_count(kBase, 0, 0);
    int fail = carddrv_fail_control(kTxDevice, ZDEV_IOCTL_OBJBUF_ALLOCATE, 0, ERROR_ACCESS_DENIED);
    EXPECT_EQ(-1, canifObjBufAllocate(tx, CARDDRV_OBJBUF_PERIODIC_TX));
    // With reporting switched on for the handle, the same refusal comes back as its own error
    // instead of -1.
    handleTable[tx].reportAccessErrors = 1;
    EXPECT_EQ(canERR_ACCESS_DENIED, canifObjBufAllocate(tx, CARDDRV_OBJBUF_PERIODIC_TX));
    handleTable[tx].reportAccessErrors = 0;
    // Both calls reached the device and were refused there; neither answer came from a check made
    // beforehand.
    EXPECT_EQ(2u, carddrv_rule_hits(fail));
    carddrv_rule_remove(fail);
    EXPECT_EQ(kept, carddrv_objbuf_count(kBase, 0, 0));
}

TEST_F(ObjBufTest, FailingEveryRequestOfABufferSetupInTurnGivesADefinedErrorAndLeavesNothing)
{
    const uint8_t data[4] = {1, 2, 3, 4};
    // `n` is the request that fails: 1 the allocation, 2 the write, 3 the period, 4 the count, 5
    // the enable. On the sixth pass nothing is left to fail, and that pass ends the loop.
    for (uint32_t n = 1;; n++) {
        SCOPED_TRACE(n);
        int rule = carddrv_fail_control(kTxDevice, 0, n, ERROR_GEN_FAILURE);
        int32_t r = canifObjBufAllocate(tx, CARDDRV_OBJBUF_PERIODIC_TX);
        // `r` is reused as the result of the later steps, so the index is kept apart. After a
        // failed step `r` is negative and the remaining steps are skipped.
        int32_t index = r;
        if (r >= 0) {
            r = canifObjBufWrite(tx, index, 0x42, data, 4, canMSG_STD);
        }
        if (r == canOK) {
            r = canifObjBufSetPeriod(tx, index, 10000);
        }
        if (r == canOK) {
            r = canifObjBufSetMsgCount(tx, index, 3);
        }
        if (r == canOK) {
            r = canifObjBufEnable(tx, index);
        }
        // The hits must be read while the rule still exists.
        bool fired = carddrv_rule_hits(rule) == 1;
        carddrv_rule_remove(rule);
        if (!fired) {
            // Every request went through: the setup works.
            ASSERT_EQ(canOK, r);
            // A second at a 10 ms period would give 100 frames. The message count of 3 is what
            // stops the buffer.
            advanceMs(1000);
            EXPECT_EQ(3u, readAll(rx).size());
            EXPECT_GE(n, 6u) << "the loop reached past every request of the setup";
            break;
        }
        EXPECT_EQ(canERR_HARDWARE, r);
        // Closing the handle frees what the card kept for it; opening again works.
        ASSERT_EQ(canOK, canifClose(tx));
        EXPECT_EQ(0, carddrv_objbuf_count(kBase, 0, 0));
        // In the failing passes the enable did not succeed, so the half-made buffer must not have
        // sent anything.
        EXPECT_TRUE(readAll(rx).empty());
        // Opened and put on bus as the fixture does it, so the next pass starts from the same
        // state.
        tx = canifOpenInternal(0, 10, 0, canOPEN_FD);
        ASSERT_GE(tx, 0);
        ASSERT_EQ(canOK, canifBusOn(tx));
        // Keeps the loop finite should the rule go on firing on every pass.
        ASSERT_LT(n, 20u);
    }
}
