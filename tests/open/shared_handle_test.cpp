/* One handle used by several threads at once, against the rule: the host gets frames in some
 * order, never torn or invented ones, and neither the receive ring (a small one that wraps and is
 * resized on the way) nor the record is read past its end or after it was freed, also when a
 * third thread closes the handle under the readers. */
#include <atomic>
#include <thread>

#include "common/driver_records.h"
#include "open_fixture.h"

namespace {

constexpr const char *kDevice = "sxpcie0a.init";

/* A frame whose eight data bytes all repeat the low byte of its identifier. */
Rec patterned(uint32_t id)
{
    Rec r = head(DEV_TAG_MESSAGE);
    put32(r.b + 8, id);
    r.b[13] = 8;
    memset(r.b + 14, uint8_t(id), 8);
    return r;
}

/* A device text of 20 bytes (terminator included) from slot 1: a first record and two pieces. */
void injectText(uint32_t n)
{
    char text[20] = {};
    snprintf(text, sizeof text, "text %013u", n);
    Rec recs[3] = {head(DEV_TAG_DEVICE_TEXT), head(DEV_TAG_DEVICE_TEXT), head(DEV_TAG_DEVICE_TEXT)};
    recs[0].b[9] = 1;
    recs[0].b[10] = sizeof text;
    recs[1].b[8] = 1;
    memcpy(recs[1].b + 9, text, 13);
    recs[2].b[8] = 2;
    memcpy(recs[2].b + 9, text + 13, sizeof text - 13);
    carddrv_device_inject(kDevice, recs, 3);
}

bool intact(uint32_t id, const uint8_t *data)
{
    for (int i = 0; i < 8; ++i) {
        if (data[i] != uint8_t(id)) {
            return false;
        }
    }
    return id <= 0x7FF;
}

class ThreadedSharedHandle : public OpenTest {};

TEST_F(ThreadedSharedHandle, ReadersAndACloserCorruptNothing)
{
    int32_t h = canifOpenInternal(0, 5, 0, 0);
    ASSERT_GE(h, 0);
    uint32_t slots = 8;
    ASSERT_EQ(canOK, canifIoCtl(h, canIOCTL_SET_RX_QUEUE_SIZE, &slots, 4));

    std::atomic<bool> stop{false};
    std::thread injector([&] {
        for (uint32_t i = 0; !stop; ++i) {
            Rec batch[4];
            for (uint32_t k = 0; k < 4; ++k) {
                batch[k] = patterned((i * 4 + k) & 0x7FF);
            }
            carddrv_device_inject(kDevice, batch, 4);
            if (i % 4 == 0) {
                injectText(i);
            }
            // Paced, so that the readers find a few records at a time rather than a full queue.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });

    std::atomic<uint32_t> frames{0};
    std::atomic<uint32_t> damaged{0};
    std::atomic<uint32_t> undefined{0};
    auto reader = [&](uint32_t seed) {
        for (uint32_t n = seed;; ++n) {
            uint32_t id = 0xFFFFFFFF, dlc = 0, flags = 0, status = 0;
            uint8_t data[64];
            memset(data, 0xEE, sizeof data);
            int32_t r;
            bool frame = false;
            switch (n % 10) {
            case 0: r = canifRead(h, &id, data, &dlc, &flags, nullptr); frame = true; break;
            case 1: r = canifReadWait(h, &id, data, &dlc, &flags, nullptr, 1); frame = true; break;
            case 2:
                id = n & 0x7FF;
                r = canifReadSpecific(h, id, data, &dlc, &flags, nullptr);
                frame = true;
                break;
            case 3:
                id = (n * 7) & 0x7FF;
                r = canifReadSpecificSkip(h, id, data, &dlc, &flags, nullptr);
                frame = true;
                break;
            case 4: r = canifReadSync(h, 1); break;
            case 5: r = canifReadSyncSpecific(h, n & 0x7FF, 1); break;
            case 6: r = canifWaitForEvent(h, 1); break;
            case 7: r = canifReadStatus(h, &status); break;
            case 8: {
                // Device texts share the drain, and have a list of their own in the record.
                int32_t slot = -1;
                uint32_t time = 0, textFlags = 0;
                char text[64];
                r = sxifScriptGetText(h, &slot, &time, &textFlags, text, sizeof text);
                if (r == canOK && (slot != 1 || strncmp(text, "text ", 5) != 0 || strlen(text) != 18)) {
                    damaged++;
                }
                break;
            }
            default: {
                uint32_t size = 4 + n % 13; // resized under the other reader's feet
                r = canifIoCtl(h, canIOCTL_SET_RX_QUEUE_SIZE, &size, 4);
                break;
            }
            }
            if (r == canERR_INVALID_HANDLE) {
                return;
            }
            if (r != canOK && r != canERR_NO_MESSAGE && r != canERR_TIMED_OUT) {
                undefined++;
            }
            if (frame && r == canOK) {
                frames++;
                if (!intact(id, data) || dlc != 8 || (flags & canMSG_STD) == 0) {
                    damaged++;
                }
            }
        }
    };
    std::thread first(reader, 0), second(reader, 4);
    // A reader's round of ten calls waits out a time-out of 1 ms or two and reads about one frame,
    // so the frames come at the pace of the timer: a machine loaded several times over, under the
    // thread checker, stretches that past the usual bound.
    EXPECT_TRUE(sxtestWaitUntil([&] { return frames.load() >= 200; }, 6 * kSxtestWaitMs));
    EXPECT_EQ(canOK, canifClose(h));
    first.join();
    second.join();
    stop = true;
    injector.join();

    EXPECT_EQ(0u, damaged.load()) << "of " << frames.load() << " frames";
    EXPECT_EQ(0u, undefined.load());
    expectNothingLeft();
}

} // namespace
