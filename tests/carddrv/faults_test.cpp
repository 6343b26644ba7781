// Rules that fail or shape requests, walked over every N as SQLite's fault tests do.
#include "carddrv_fixture.h"

using namespace cdt;

namespace {

// Adds rules to the driver that make chosen requests fail or alter their replies, then sends
// requests and checks both the caller's result and the state left behind. A rule selects by kind
// of request, device or device stem, code and position in the sequence, and counts its matches
// apart from its hits. Counters are read while the rule still exists, and a rule is removed before
// the next check where it would otherwise interfere. Reads, writes and opens go through the same
// rules as control requests.
constexpr const char *kDev = "sxpcie0a.init";

// A small sequence of requests as an open would make them; returns how many succeeded.
int openSequence(HANDLE h)
{
    // Each result adds 0 or 1 and a failure does not stop the sequence, so five requests are sent
    // whichever one is made to fail.
    int ok = 0;
    std::vector<uint8_t> fw(128, 0), mode = words({1, 1}, 48), size = words({20480}), index = words({0}),
                                   chMode = words({1, 0});
    ok += ioctl(h, GET_FW_CAPABILITIES, fw).ok;
    ok += ioctl(h, OPEN_MODE, mode).ok;
    ok += ioctl(h, SET_RX_QUEUE_SIZE, size).ok;
    ok += ioctl(h, SET_CHANNEL_INDEX, index).ok;
    ok += ioctl(h, SET_CHANNEL_MODE, chMode).ok;
    return ok;
}

} // namespace

TEST_F(CarddrvTest, FailingTheNthRequestReachesEveryRequestOnce)
{
    int n = 1;
    // The walk needs no knowledge of the sequence's length: it ends at the first N that nothing
    // reaches. N = 1 to 5 each fail one request, N = 6 finds no sixth, so the loop leaves with n
    // at 6.
    for (;; ++n) {
        int rule = carddrv_fail_control(kDev, 0, uint32_t(n), ERROR_GEN_FAILURE);
        ASSERT_GE(rule, 0);
        HANDLE h = open(kDev);
        int ok = openSequence(h);
        uint32_t hits = carddrv_rule_hits(rule);
        // Matches count every request the rule looked at, including those it let through, so this
        // is 5 for each N.
        EXPECT_EQ(5u, carddrv_rule_matches(rule));
        carddrv_rule_remove(rule);
        if (hits == 0) {
            EXPECT_EQ(5, ok);
            break;
        }
        EXPECT_EQ(1u, hits);
        EXPECT_EQ(4, ok) << "N=" << n;
        // The failed request left no trace in the state: the Nth was the queue size.
        if (n == 3) {
            // The third request asked for a queue size of 20480; as it was failed by the rule, the
            // default must still be in force.
            EXPECT_EQ(uint32_t(CARDDRV_RX_QUEUE_DEFAULT), deviceState(kDev).rxQueueSize);
        }
        close(h);
        EXPECT_EQ(0u, carddrv_open_devices());
    }
    EXPECT_EQ(6, n);
}

TEST_F(CarddrvTest, RulesMatchCodeDeviceAndPersist)
{
    HANDLE a = open(kDev);
    HANDLE b = open("sxpcie0b.init");
    std::vector<uint8_t> lvl(4, 0);
    // A null device matches any device and a position of 0 fails every match, so both a and b are
    // refused.
    int byCode = carddrv_fail_control(nullptr, GET_RX_LEVEL, 0, ERROR_BUSY);
    Result r = ioctl(a, GET_RX_LEVEL, lvl);
    EXPECT_EQ(DWORD(ERROR_BUSY), r.error);
    EXPECT_FALSE(ioctl(b, GET_RX_LEVEL, lvl).ok);
    // Another code on the same device passes, so the rule is bound to its code.
    EXPECT_TRUE(ioctl(a, GET_CHANNEL_MODE, std::vector<uint8_t>(8, 0).data(), 8).ok);
    carddrv_rule_remove(byCode);

    // A stem names all devices of a channel.
    int byDevice = carddrv_fail_control("sxpcie0b", 0, 0, ERROR_NOT_READY);
    // Device a lies outside the stem, so it is untouched, while b fails although the rule names no
    // code: code 0 matches any.
    EXPECT_TRUE(ioctl(a, GET_RX_LEVEL, lvl).ok);
    EXPECT_EQ(DWORD(ERROR_NOT_READY), ioctl(b, GET_RX_LEVEL, lvl).error);
    carddrv_rule_remove(byDevice);

    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_CONTROL;
    rule.code = GET_RX_LEVEL;
    // With persist set, the rule fails the second match and those after it. No device is given, so
    // a and b share one count: a passes, a fails, b fails, which makes two hits.
    rule.nth = 2;
    rule.persist = 1;
    rule.fail = 1;
    rule.error = ERROR_SEM_TIMEOUT;
    int id = carddrv_rule_add(&rule);
    EXPECT_TRUE(ioctl(a, GET_RX_LEVEL, lvl).ok);
    EXPECT_FALSE(ioctl(a, GET_RX_LEVEL, lvl).ok);
    EXPECT_FALSE(ioctl(b, GET_RX_LEVEL, lvl).ok);
    EXPECT_EQ(2u, carddrv_rule_hits(id));
    EXPECT_EQ(0, carddrv_rule_remove(id));
    EXPECT_EQ(-1, carddrv_rule_remove(id));
    EXPECT_TRUE(ioctl(a, GET_RX_LEVEL, lvl).ok);
}

TEST_F(CarddrvTest, FailureWithoutAnErrorLeavesLastErrorZero)
{
    HANDLE h = open(kDev);
    carddrv_fail_control(kDev, GET_RX_LEVEL, 0, 0);
    std::vector<uint8_t> lvl(4, 0);
    // A non-zero value set beforehand shows that the failing call really writes 0, not that it
    // leaves the last error alone.
    SetLastError(1234);
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(h, GET_RX_LEVEL, lvl.data(), 4, lvl.data(), 4, &returned, nullptr));
    EXPECT_EQ(0u, GetLastError());
    carddrv_fail_open("sxpcie0a.2", 0, 0);
    SetLastError(1234);
    EXPECT_EQ(INVALID_HANDLE_VALUE, openDev("sxpcie0a.2"));
    EXPECT_EQ(0u, GetLastError());
}

TEST_F(CarddrvTest, FailedRequestCanStillWriteItsReply)
{
    HANDLE h = open(kDev);
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_CONTROL;
    rule.code = GET_CHIP_PARAM;
    rule.fail = 1;
    rule.error = ERROR_GEN_FAILURE;
    // The request reports failure, yet the buffer is filled as on success. The record was all
    // zero, so the 500000 in its first word can only come from the driver.
    rule.writeReply = 1;
    carddrv_rule_add(&rule);
    std::vector<uint8_t> rec(24, 0);
    Result r = ioctl(h, GET_CHIP_PARAM, rec);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(DWORD(ERROR_GEN_FAILURE), r.error);
    EXPECT_EQ(500000u, word(rec, 0));
}

TEST_F(CarddrvTest, RepliesCanBeShortenedPatchedAndMiscounted)
{
    HANDLE h = open(kDev);
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_CONTROL;
    rule.code = GET_CARD_INFO;
    // Three effects on one reply: only the first 10 bytes are copied, the reported length of 1000
    // is cut to the 376 bytes of the buffer, and the word at 372 is patched although it lies
    // beyond the copied part.
    rule.replyLimit = 10;
    rule.returned = 1000; // capped at the buffer
    rule.patchOffset = 372;
    rule.patchValue = 0xCAFEF00Du;
    int id = carddrv_rule_add(&rule);
    std::vector<uint8_t> rec(376, 0xEE);
    Result r = ioctl(h, GET_CARD_INFO, rec);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(376u, r.returned);
    EXPECT_EQ(0, std::memcmp(rec.data(), CARDDRV_DEFAULT_CARD_NAME, 10));
    EXPECT_EQ(0xEE, rec[10]) << "the rest is as the caller gave it";
    EXPECT_EQ(0xCAFEF00Du, word(rec, 372));
    carddrv_rule_remove(id);

    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_CONTROL;
    rule.code = OPEN_MODE;
    rule.patchOffset = 12; // a reply status that is not the driver's
    rule.patchValue = 3;
    carddrv_rule_add(&rule);
    // The rule does not fail the request, so the call succeeds and only the word at offset 12
    // differs from the driver's reply.
    std::vector<uint8_t> mode = words({1, 1}, 48);
    ASSERT_TRUE(ioctl(h, OPEN_MODE, mode).ok);
    EXPECT_EQ(3u, word(mode, 12));
}

TEST_F(CarddrvTest, RulesWriteAnyBytesOverRepliesAndReadRecords)
{
    HANDLE h = open(kDev);
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_CONTROL;
    rule.code = GET_CARD_INFO;
    rule.patchOffset = 0;
    rule.patchValue = 0x41414141u; // the byte patch comes after the word
    int id = carddrv_rule_add(&rule);
    const uint8_t name[6] = {'Z', 'Y', 'X', 'W', 'V', 'U'};
    ASSERT_EQ(0, carddrv_rule_patch_bytes(id, 2, name, sizeof name));
    std::vector<uint8_t> rec(376, 0);
    ASSERT_TRUE(ioctl(h, GET_CARD_INFO, rec).ok);
    // The word puts A in bytes 0 to 3, then the byte patch covers bytes 2 to 7, so two A's are
    // left in front of it.
    EXPECT_EQ(0, std::memcmp(rec.data(), "AAZYXWVU", 8));
    // Never past the caller's buffer: a patch at the end is cut.
    ASSERT_EQ(0, carddrv_rule_patch_bytes(id, 374, name, sizeof name));
    // The patch covers bytes 374 to 379, past the 376-byte record. The limit is the caller's
    // buffer: with 400 bytes all six land, with 376 only the first two, so Y is the last byte.
    std::vector<uint8_t> big(400, 0xEE);
    ASSERT_TRUE(ioctl(h, GET_CARD_INFO, big).ok);
    EXPECT_EQ('Z', big[374]);
    EXPECT_EQ('U', big[379]);
    std::vector<uint8_t> exact(376, 0);
    ASSERT_TRUE(ioctl(h, GET_CARD_INFO, exact).ok);
    EXPECT_EQ('Y', exact[375]);
    carddrv_rule_remove(id);

    // A read's record, whole: the word and the bytes land in the record handed out.
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_READ;
    rule.patchOffset = 8;
    rule.patchValue = 0x80000123u;
    int rd = carddrv_rule_add(&rule);
    const uint8_t tail[4] = {1, 2, 3, 4};
    ASSERT_EQ(0, carddrv_rule_patch_bytes(rd, 20, tail, sizeof tail)); // two fit in the record
    std::vector<uint8_t> r = record(1, 0x99);
    ASSERT_EQ(1, carddrv_device_inject(kDev, r.data(), 1));
    // Two bytes longer than a record, so that a patch running past the 22 bytes handed out would
    // show in got[22].
    uint8_t got[24];
    std::memset(got, 0xEE, sizeof got);
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, got, sizeof got, &n, nullptr));
    EXPECT_EQ(22u, n);
    EXPECT_EQ(0x80000123u, word(std::vector<uint8_t>(got, got + 22), 8));
    EXPECT_EQ(1, got[20]);
    EXPECT_EQ(2, got[21]);
    EXPECT_EQ(0xEE, got[22]);

    // Refused are a null source with a length, a length above the maximum, and, after the removal,
    // a rule that no longer exists.
    EXPECT_EQ(-1, carddrv_rule_patch_bytes(rd, 0, nullptr, 1));
    EXPECT_EQ(-1, carddrv_rule_patch_bytes(rd, 0, name, CARDDRV_PATCH_BYTES_MAX + 1));
    carddrv_rule_remove(rd);
    EXPECT_EQ(-1, carddrv_rule_patch_bytes(rd, 0, name, 1)) << "no such rule";
}

TEST_F(CarddrvTest, ReadsWritesAndOpensCanFail)
{
    HANDLE h = open(kDev);
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_READ;
    // Without persist only the first read fails, so the rule can stay in place while the second
    // read fetches the same record.
    rule.nth = 1;
    rule.fail = 1;
    rule.error = ERROR_NOT_READY;
    carddrv_rule_add(&rule);
    std::vector<uint8_t> r = record(1, 0x99);
    ASSERT_EQ(1, carddrv_device_inject(kDev, r.data(), 1));
    uint8_t got[22];
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(h, got, 22, &n, nullptr));
    EXPECT_EQ(DWORD(ERROR_NOT_READY), GetLastError());
    ASSERT_TRUE(ReadFile(h, got, 22, &n, nullptr)) << "the record stayed queued";
    EXPECT_EQ(22u, n);

    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_READ;
    // The copy and the reported length are both cut to 8, so the caller sees a short read that
    // agrees with itself; the bytes from 8 on keep their fill.
    rule.replyLimit = 8;
    rule.returned = 8;
    int partial = carddrv_rule_add(&rule);
    ASSERT_EQ(1, carddrv_device_inject(kDev, r.data(), 1));
    std::memset(got, 0xEE, 22);
    ASSERT_TRUE(ReadFile(h, got, 22, &n, nullptr));
    EXPECT_EQ(8u, n);
    EXPECT_EQ(0xEE, got[8]);
    carddrv_rule_remove(partial);

    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_WRITE;
    rule.fail = 1;
    rule.error = ERROR_GEN_FAILURE;
    int w = carddrv_rule_add(&rule);
    EXPECT_FALSE(WriteFile(h, r.data(), 22, &n, nullptr));
    EXPECT_EQ(DWORD(ERROR_GEN_FAILURE), GetLastError());
    // The write was failed before it reached the channel, so nothing is waiting for transmission.
    EXPECT_EQ(0u, carddrv_tx_count(kDrv, 0, 0));
    carddrv_rule_remove(w);

    // Only opens within the stem count towards the second: the info device is the first, the other
    // slot's device does not count, and sxpcie0a.3 is the second and fails. Its retry is the third
    // match and passes, which gives three matches and one hit.
    int o = carddrv_fail_open("sxpcie0", 2, ERROR_SERVICE_DISABLED); // every device of the card
    EXPECT_EQ(0u, openError("sxpcie0.info"));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), openError("sxpcie1.info")) << "another slot is not counted";
    EXPECT_EQ(DWORD(ERROR_SERVICE_DISABLED), openError("sxpcie0a.3"));
    EXPECT_EQ(0u, openError("sxpcie0a.3"));
    EXPECT_EQ(1u, carddrv_rule_hits(o));
    EXPECT_EQ(3u, carddrv_rule_matches(o));
}

TEST_F(CarddrvTest, RuleTableIsBounded)
{
    std::vector<int> ids;
    for (int i = 0; i < 64; ++i)
        ids.push_back(carddrv_fail_control(nullptr, 0x1000u + uint32_t(i), 0, 1));
    for (int id : ids)
        EXPECT_GE(id, 0);
    // The table holds 64 rules, so the next one is refused with -1 and does not push out an older
    // one.
    EXPECT_EQ(-1, carddrv_fail_control(nullptr, 1, 0, 1));
    CarddrvRule bad;
    carddrv_rule_init(&bad);
    // Emptied first, so the refusals that follow come from the rules themselves and not from a
    // full table; the last line shows that adding works again.
    carddrv_rules_clear();
    EXPECT_EQ(-1, carddrv_rule_add(&bad)) << "op 0 is no request kind";
    EXPECT_EQ(-1, carddrv_rule_add(nullptr));
    EXPECT_GE(carddrv_fail_control(nullptr, 1, 0, 1), 0);
}
