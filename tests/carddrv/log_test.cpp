// The request log: device, code, bytes in and out, result.
#include "carddrv_fixture.h"

using namespace cdt;

// Sends requests to a device and reads back the driver's log, which keeps one entry per request
// with its kind, code, input, output and result. Entries are numbered from the oldest kept, so the
// tests clear the log first and then rely on fixed positions. A mask decides which kinds are
// recorded; reads and writes have to be switched on. When the log is full the oldest entries give
// way to new ones.
TEST_F(CarddrvTest, LogHoldsEachRequestWithItsBytes)
{
    carddrv_log_clear();
    HANDLE h = open("sxpcie0a.init");
    // The device is already open, so this open is refused; it is made for the failed entry it
    // leaves at position 1.
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), openError("sxpcie0a.init"));
    std::vector<uint8_t> rec = words({250000, 75});
    ASSERT_TRUE(ioctl(h, SET_BITRATE, rec).ok);
    std::vector<uint8_t> chip(24, 0x11);
    ASSERT_TRUE(ioctl(h, GET_CHIP_PARAM, chip).ok);
    std::vector<uint8_t> shortRec(3, 0);
    EXPECT_FALSE(ioctl(h, SET_RX_QUEUE_SIZE, shortRec).ok);
    close(h);

    // Two opens, three control requests and the close: refused requests take a place in the log
    // like successful ones.
    ASSERT_EQ(6u, carddrv_log_count());
    CarddrvLogEntry e;
    ASSERT_EQ(0, carddrv_log_get(0, &e));
    EXPECT_EQ(CARDDRV_OP_OPEN, e.op);
    EXPECT_STREQ("sxpcie0a.init", e.device);
    EXPECT_EQ(0u, e.failed);
    ASSERT_EQ(0, carddrv_log_get(1, &e));
    EXPECT_EQ(CARDDRV_OP_OPEN, e.op);
    EXPECT_EQ(1u, e.failed);
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), e.error);

    ASSERT_EQ(0, carddrv_log_get(2, &e));
    EXPECT_EQ(CARDDRV_OP_CONTROL, e.op);
    EXPECT_EQ(SET_BITRATE, e.code);
    EXPECT_EQ(8u, e.inLen);
    EXPECT_EQ(0, std::memcmp(e.in, rec.data(), 8));
    EXPECT_EQ(0u, e.failed);

    long at = carddrv_log_find(CARDDRV_OP_CONTROL, GET_CHIP_PARAM, 0);
    ASSERT_EQ(3, at);
    ASSERT_EQ(0, carddrv_log_get(size_t(at), &e));
    EXPECT_EQ(0x11, e.in[0]) << "the input as sent, before the reply overwrote it";
    // The same buffer served as input and output, yet the entry keeps both: 0x11 as sent and the
    // bitrate of 250000 set by the request before.
    EXPECT_EQ(250000u, word(std::vector<uint8_t>(e.out, e.out + 24), 0));
    EXPECT_EQ(24u, e.returned);

    ASSERT_EQ(0, carddrv_log_get(4, &e));
    EXPECT_EQ(SET_RX_QUEUE_SIZE, e.code);
    EXPECT_EQ(1u, e.failed);
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), e.error);
    EXPECT_EQ(3u, e.inLen);
    ASSERT_EQ(0, carddrv_log_get(5, &e));
    EXPECT_EQ(CARDDRV_OP_CLOSE, e.op);
    // Six entries end at position 5. A position past the end and a search without a match both
    // give -1.
    EXPECT_EQ(-1, carddrv_log_get(6, &e));
    EXPECT_EQ(-1L, carddrv_log_find(CARDDRV_OP_READ, 0, 0));

    carddrv_log_clear();
    EXPECT_EQ(0u, carddrv_log_count());
}

TEST_F(CarddrvTest, ReadsAndWritesAreLoggedOnlyWhenAsked)
{
    HANDLE h = open("sxpcie0a.init");
    // Cleared after the open, so that the counts below start from zero.
    carddrv_log_clear();
    std::vector<uint8_t> r = record(10, 0x123);
    DWORD n = 0;
    uint8_t got[22];
    ASSERT_TRUE(WriteFile(h, r.data(), 22, &n, nullptr));
    ASSERT_TRUE(ReadFile(h, got, 22, &n, nullptr));
    EXPECT_EQ(0u, carddrv_log_count());

    // Added to the current mask so that the other kinds stay switched on.
    carddrv_log_set_mask(carddrv_log_mask() | CARDDRV_LOG_IO);
    ASSERT_TRUE(WriteFile(h, r.data(), 22, &n, nullptr));
    ASSERT_EQ(1, carddrv_device_inject("sxpcie0a.init", r.data(), 1));
    ASSERT_TRUE(ReadFile(h, got, 22, &n, nullptr));
    ASSERT_EQ(2u, carddrv_log_count());
    CarddrvLogEntry e;
    ASSERT_EQ(0, carddrv_log_get(0, &e));
    EXPECT_EQ(CARDDRV_OP_WRITE, e.op);
    EXPECT_EQ(22u, e.inLen);
    EXPECT_EQ(0, std::memcmp(e.in, r.data(), 22));
    ASSERT_EQ(0, carddrv_log_get(1, &e));
    EXPECT_EQ(CARDDRV_OP_READ, e.op);
    EXPECT_EQ(22u, e.returned);
    EXPECT_EQ(0, std::memcmp(e.out, r.data(), 22));

    // With an empty mask even a control request leaves no entry, while the two already recorded
    // stay.
    carddrv_log_set_mask(0);
    EXPECT_TRUE(ioctl(h, RESET_CLOCK, nullptr, 0).ok);
    EXPECT_EQ(2u, carddrv_log_count());
}

TEST_F(CarddrvTest, LogKeepsItsNewestEntries)
{
    HANDLE h = open("sxpcie0a.init");
    carddrv_log_clear();
    // Ten more requests than the log holds. The numbers 0 to 9 are pushed out, so the oldest entry
    // carries 10 and the newest the capacity plus 9. The result is not checked, as failed requests
    // are logged too.
    for (uint32_t i = 0; i < CARDDRV_LOG_CAPACITY + 10; ++i) {
        std::vector<uint8_t> rec = words({i});
        ioctl(h, SET_TIMER_RATE, rec);
    }
    ASSERT_EQ(size_t(CARDDRV_LOG_CAPACITY), carddrv_log_count());
    CarddrvLogEntry e;
    ASSERT_EQ(0, carddrv_log_get(0, &e));
    EXPECT_EQ(10u, word(std::vector<uint8_t>(e.in, e.in + 4), 0));
    ASSERT_EQ(0, carddrv_log_get(CARDDRV_LOG_CAPACITY - 1, &e));
    EXPECT_EQ(CARDDRV_LOG_CAPACITY + 9, word(std::vector<uint8_t>(e.in, e.in + 4), 0));
}

// A full log gives its oldest entry's storage to the newest request: nothing of the old entry's
// bytes, lengths or device shows through.
TEST_F(CarddrvTest, ARecycledLogEntryHoldsOnlyItsOwnRequest)
{
    HANDLE a = open("sxpcie0a.init"), b = open("sxpcie0b.init");
    carddrv_log_clear();
    for (uint32_t i = 0; i < CARDDRV_LOG_CAPACITY; ++i) {
        std::vector<uint8_t> chip(CARDDRV_LOG_BYTES + 8, 0x11);
        ioctl(a, GET_CHIP_PARAM, chip);
    }
    std::vector<uint8_t> rate = words({7});
    ASSERT_TRUE(ioctl(b, SET_TIMER_RATE, rate.data(), 4).ok);
    EXPECT_TRUE(ioctl(b, RESET_CLOCK, nullptr, 0).ok);
    ASSERT_EQ(size_t(CARDDRV_LOG_CAPACITY), carddrv_log_count());
    CarddrvLogEntry e;
    ASSERT_EQ(0, carddrv_log_get(CARDDRV_LOG_CAPACITY - 2, &e));
    EXPECT_STREQ("sxpcie0b.init", e.device);
    EXPECT_EQ(SET_TIMER_RATE, e.code);
    EXPECT_EQ(4u, e.inLen);
    EXPECT_EQ(7u, word(std::vector<uint8_t>(e.in, e.in + 4), 0));
    EXPECT_EQ(std::vector<uint8_t>(CARDDRV_LOG_BYTES - 4, 0), std::vector<uint8_t>(e.in + 4, e.in + CARDDRV_LOG_BYTES));
    ASSERT_EQ(0, carddrv_log_get(CARDDRV_LOG_CAPACITY - 1, &e));
    EXPECT_EQ(RESET_CLOCK, e.code);
    EXPECT_EQ(1u, e.inNull);
    EXPECT_EQ(1u, e.outNull);
    EXPECT_EQ(0u, e.inLen);
    EXPECT_EQ(std::vector<uint8_t>(CARDDRV_LOG_BYTES, 0), std::vector<uint8_t>(e.out, e.out + CARDDRV_LOG_BYTES));
    close(a);
    close(b);
}
