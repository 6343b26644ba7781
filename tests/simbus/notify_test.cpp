// Notifications of frames on the bus, through the exports: a host told of received frames that
// reads until there are none misses nothing, and a host told of each frame sent can send the
// next one on that news alone.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "carddrv.h"
#include "common/wait_until.h"
#include "sxlinkw2.h"

namespace {

constexpr uint32_t kHostHandle = 0x5EED;

// What one handle's host learns on its notification thread.
struct Host {
    int32_t handle = -1;
    std::mutex lock;
    std::condition_variable changed;
    uint32_t rxCalls = 0, txCalls = 0, otherCalls = 0, badReads = 0;
    std::vector<uint32_t> ids; // received, in order

    template <typename Pred>
    bool waitFor(Pred pred)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::milliseconds(kSxtestWaitMs), [&] { return pred(*this); });
    }
};

// Told of received frames, the host reads until the handle has none.
void SXAPI onNotify(uint32_t hostHandle, uintptr_t context, uint32_t event)
{
    Host &h = *reinterpret_cast<Host *>(context);
    std::vector<uint32_t> got;
    bool bad = hostHandle != kHostHandle;
    if (event == canNOTIFY_RX) {
        uint32_t id = 0, dlc = 0, flags = 0, time = 0;
        uint8_t msg[8];
        int32_t r;
        while ((r = canifRead(h.handle, &id, msg, &dlc, &flags, &time)) == canOK)
            got.push_back(id);
        bad |= r != canERR_NO_MESSAGE;
    }
    std::lock_guard<std::mutex> g(h.lock);
    h.rxCalls += event == canNOTIFY_RX;
    h.txCalls += event == canNOTIFY_TX;
    h.otherCalls += event != canNOTIFY_RX && event != canNOTIFY_TX;
    h.badReads += bad;
    h.ids.insert(h.ids.end(), got.begin(), got.end());
    h.changed.notify_all();
}

} // namespace

// Two handles on the default card's two channels, on bus; the second tells its host of frames
// received and sent.
class ThreadedSimbusNotify : public ::testing::Test {
protected:
    void SetUp() override
    {
        canifUnloadLibrary();
        carddrv_install_default();
        uint32_t count = 0;
        ASSERT_EQ(canOK, canifEnumHardwareEx(&count));
        for (int c = 0; c < 2; ++c) {
            h[c] = canifOpenInternal(c, kHostHandle, 0, 0);
            ASSERT_GE(h[c], 0);
            ASSERT_EQ(canOK, canifBusOn(h[c]));
        }
        host.handle = h[1];
        ASSERT_EQ(canOK, sxifSetNotifyCallback(h[1], onNotify, reinterpret_cast<uintptr_t>(&host),
                                               canNOTIFY_RX | canNOTIFY_TX));
    }
    void TearDown() override
    {
        canifUnloadLibrary(); // stops the notification threads
        EXPECT_EQ(0u, host.badReads);
        EXPECT_EQ(0u, host.otherCalls);
        carddrv_install_default();
    }
    int32_t h[2] = {-1, -1};
    Host host;
};

TEST_F(ThreadedSimbusNotify, AReaderToldOfFramesMissesNone)
{
    // Bursts of 1 to 40 frames, each left to the notified reader alone.
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t sent = 0;
    for (uint32_t burst = 0; burst < 150; ++burst) {
        for (uint32_t k = 0; k <= (burst * 7) % 40; ++k, ++sent)
            ASSERT_EQ(canOK, canifWrite(h[0], sent & 0x7FF, data, 8, canMSG_STD));
        ASSERT_TRUE(host.waitFor([&](const Host &x) { return x.ids.size() >= sent; }))
            << "burst " << burst << ": " << host.ids.size() << " of " << sent << " frames read";
    }
    std::lock_guard<std::mutex> g(host.lock);
    ASSERT_EQ(sent, host.ids.size());
    for (uint32_t i = 0; i < sent; ++i)
        ASSERT_EQ(i & 0x7FF, host.ids[i]) << "frame " << i;
    EXPECT_GE(host.rxCalls, 150u);
    EXPECT_EQ(0u, host.txCalls) << "the reader sent nothing";
}

TEST_F(ThreadedSimbusNotify, ASenderToldOfEachFrameSentCanSendTheNext)
{
    const uint8_t data[2] = {0xAB, 0xCD};
    for (uint32_t i = 0; i < 10; ++i) {
        ASSERT_EQ(canOK, canifWrite(h[1], 0x100 + i, data, 2, canMSG_STD));
        ASSERT_TRUE(host.waitFor([&](const Host &x) { return x.txCalls > i; })) << "no news of frame " << i;
    }
    uint32_t id = 0;
    for (uint32_t i = 0; i < 10; ++i) {
        ASSERT_EQ(canOK, canifRead(h[0], &id, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(0x100 + i, id);
    }
    std::lock_guard<std::mutex> g(host.lock);
    EXPECT_EQ(0u, host.rxCalls) << "acknowledgements are no received frames";
}
