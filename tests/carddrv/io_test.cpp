// Reading and writing 22-byte driver records.
#include "carddrv_fixture.h"

#include <chrono>

using namespace cdt;

namespace {
// Moves 22-byte records between the test and open devices: injected records come out of ReadFile,
// written ones are taken from the channel's transmit queue. Each open device has a receive queue
// of its own, so one injection reaches every open device of the channel, while devices of one
// channel share a single transmit queue. Both directions work on whole records and whole groups,
// and an empty or full queue shows as a successful call with 0 bytes, not as an error.
constexpr const char *kDev = "sxpcie0a.init";
}

TEST_F(CarddrvTest, ReadsNeverWait)
{
    HANDLE h = open(kDev);
    uint8_t rec[22];
    // Starts at a value no read returns, so the zero checked below must have been written by the
    // driver.
    DWORD n = 99;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(ReadFile(h, rec, 22, &n, nullptr));
        ASSERT_EQ(0u, n);
    }
    // A thousand empty reads are nowhere near one scheduler tick of waiting each.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(CarddrvTest, InjectedRecordsAreReadOneAtATimeInOrder)
{
    HANDLE a = open(kDev);
    HANDLE b = open("sxpcie0a.2");
    HANDLE other = open("sxpcie0b.2");
    // A CAN FD frame of 64 bytes: its record and four continuations, queued as one.
    std::vector<uint8_t> recs;
    // The first record has type 1 and the four after it type 20, each built with a different last
    // argument (0, 16, 32, 48, 64) so that they can be told apart when read.
    for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> r = record(i == 0 ? 1 : 20, 0x80000123u, 64, uint8_t(i * 16));
        recs.insert(recs.end(), r.begin(), r.end());
    }
    // The result is the number of devices that took the records. The device of channel b is open
    // too but is not counted, and its read at the end finds nothing.
    EXPECT_EQ(2, carddrv_inject(kDrv, 0, 0, recs.data(), 5)); // both devices of channel a
    // A channel that does not exist, a null pointer and a count of zero are errors with -1,
    // distinct from 0 for no device with room.
    EXPECT_EQ(-1, carddrv_inject(kDrv, 0, 2, recs.data(), 5));
    EXPECT_EQ(-1, carddrv_inject(kDrv, 0, 0, nullptr, 1));
    EXPECT_EQ(-1, carddrv_inject(kDrv, 0, 0, recs.data(), 0));
    for (HANDLE h : {a, b}) {
        for (int i = 0; i < 5; ++i) {
            uint8_t got[40];
            std::memset(got, 0xEE, sizeof got);
            DWORD n = 0;
            ASSERT_TRUE(ReadFile(h, got, sizeof got, &n, nullptr)); // a larger buffer still takes one record
            ASSERT_EQ(22u, n);
            EXPECT_EQ(0, std::memcmp(got, &recs[size_t(22 * i)], 22)) << i;
            EXPECT_EQ(0xEE, got[22]);
        }
        uint8_t got[22];
        DWORD n = 9;
        ASSERT_TRUE(ReadFile(h, got, 22, &n, nullptr));
        EXPECT_EQ(0u, n);
    }
    uint8_t got[22];
    DWORD n = 9;
    ASSERT_TRUE(ReadFile(other, got, 22, &n, nullptr));
    EXPECT_EQ(0u, n);
}

TEST_F(CarddrvTest, ReadBuffersShorterThanARecordAreRefused)
{
    HANDLE h = open(kDev);
    std::vector<uint8_t> r = record(1, 0x42);
    ASSERT_EQ(1, carddrv_device_inject(kDev, r.data(), 1));
    uint8_t got[22];
    std::memset(got, 0xEE, sizeof got);
    DWORD n = 9;
    // One byte short of a record. The read fails, reports 0 bytes and leaves the buffer as it was,
    // and the record stays queued for a proper read.
    EXPECT_FALSE(ReadFile(h, got, 21, &n, nullptr));
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_EQ(0u, n);
    EXPECT_EQ(0xEE, got[0]);
    EXPECT_FALSE(ReadFile(h, nullptr, 0, &n, nullptr));
    EXPECT_EQ(1u, deviceState(kDev).rxQueued) << "a refused read takes nothing";
}

TEST_F(CarddrvTest, FullReceiveQueueRefusesInjectionWhole)
{
    HANDLE h = open(kDev);
    std::vector<uint8_t> size = words({3});
    ASSERT_TRUE(ioctl(h, SET_RX_QUEUE_SIZE, size).ok);
    std::vector<uint8_t> r = record(1, 0x42);
    std::vector<uint8_t> two(r);
    two.insert(two.end(), r.begin(), r.end());
    // With room for three records, the first pair fits and the second is refused as a whole though
    // one slot is free; the single record then takes that slot.
    EXPECT_EQ(1, carddrv_device_inject(kDev, two.data(), 2));
    EXPECT_EQ(0, carddrv_device_inject(kDev, two.data(), 2));
    EXPECT_EQ(1, carddrv_device_inject(kDev, r.data(), 1));
    // Injection by channel meets the same full queue and reports 0 devices reached.
    EXPECT_EQ(0, carddrv_inject(kDrv, 0, 0, r.data(), 1));
    EXPECT_EQ(3u, deviceState(kDev).rxQueued);
    EXPECT_EQ(-1, carddrv_device_inject("sxpcie0a.9", r.data(), 1)); // not open
}

TEST_F(CarddrvTest, WritesTakeOneToFiveWholeRecords)
{
    HANDLE h = open(kDev);
    HANDLE second = open("sxpcie0a.2");
    std::vector<uint8_t> buf;
    for (int i = 0; i < 6; ++i) {
        std::vector<uint8_t> r = record(10, 0x300u + uint32_t(i));
        buf.insert(buf.end(), r.begin(), r.end());
    }
    // Refused are zero bytes, lengths that are no multiple of 22, and six records (132 bytes).
    for (DWORD len : {0u, 1u, 21u, 23u, 43u, 132u, 6000u}) {
        DWORD put = 9;
        // The buffer holds only 132 bytes, so 6000 is cut to that and repeats the six-record case
        // without claiming memory the test does not own.
        EXPECT_FALSE(WriteFile(h, buf.data(), len ? std::min<DWORD>(len, 132) : 0, &put, nullptr)) << len;
        EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError()) << len;
        EXPECT_EQ(0u, put);
    }
    EXPECT_EQ(0u, carddrv_tx_count(kDrv, 0, 0));
    for (DWORD n = 1; n <= 5; ++n) {
        DWORD put = 0;
        // Odd counts go through one device and even counts through the other, yet all end in the
        // queue of channel 0: 1 + 2 + 3 + 4 + 5 = 15 records.
        ASSERT_TRUE(WriteFile(n % 2 ? h : second, buf.data(), 22 * n, &put, nullptr)) << n;
        EXPECT_EQ(22 * n, put);
    }
    EXPECT_EQ(15u, carddrv_tx_count(kDrv, 0, 0));
    EXPECT_EQ(0u, carddrv_tx_count(kDrv, 0, 1));
    uint8_t got[22];
    for (DWORD n = 1; n <= 5; ++n) {
        for (DWORD i = 0; i < n; ++i) {
            // Each write began at the start of buf, so the queue must give back record 0, then 0
            // and 1, then 0 to 2 and so on, with no mixing between the two devices.
            ASSERT_EQ(1, carddrv_tx_take(kDrv, 0, 0, got));
            EXPECT_EQ(0, std::memcmp(got, &buf[22 * i], 22));
        }
    }
    EXPECT_EQ(0, carddrv_tx_take(kDrv, 0, 0, got));
}

TEST_F(CarddrvTest, FullTransmitQueueCompletesWithZeroBytes)
{
    HANDLE h = open(kDev);
    // Room for four: three records fit, the next two do not and complete with 0 bytes, and a
    // single one then fills the last slot.
    ASSERT_EQ(0, carddrv_channel_set_tx_capacity(kDrv, 0, 0, 4));
    std::vector<uint8_t> buf(22 * 3, 0);
    DWORD put = 9;
    ASSERT_TRUE(WriteFile(h, buf.data(), 66, &put, nullptr));
    EXPECT_EQ(66u, put);
    ASSERT_TRUE(WriteFile(h, buf.data(), 44, &put, nullptr)); // one slot left: taken not at all
    EXPECT_EQ(0u, put);
    ASSERT_TRUE(WriteFile(h, buf.data(), 22, &put, nullptr));
    EXPECT_EQ(22u, put);
    EXPECT_EQ(4u, carddrv_tx_count(kDrv, 0, 0));
    EXPECT_EQ(0, carddrv_tx_clear(kDrv, 0, 0));
    // With no capacity at all a write still succeeds and reports 0 bytes, so callers must look at
    // the count and not only at the result.
    ASSERT_EQ(0, carddrv_channel_set_tx_capacity(kDrv, 0, 0, 0));
    ASSERT_TRUE(WriteFile(h, buf.data(), 22, &put, nullptr));
    EXPECT_EQ(0u, put);
}
