// An acquisition on a bus that two cards share, beside everything else that touches the
// analyzer's FIFO or its bus: its holder's data requests, another opener's analyzer requests,
// the control API's analyzer calls, card-wide requests of the analyzer's card, traffic on a
// second bus between the same two cards, and a third card on the captured bus coming and going.
#include "capture_fixture.h"

#include "common/wait_until.h"

#include <atomic>
#include <thread>

using namespace act;

namespace {

constexpr uint32_t kFrames = 300;
constexpr uint32_t kChurnId = 0x7FF; // the third card's frames; the captured sender's are below
// The third card comes at most this many times more than frames have crossed the captured bus, so
// that, however the threads are scheduled, its frames fill neither the receiver's queue between
// two of its reads nor the analyzer's FIFO (some 1,500 frames) while the reader waits its turn.
constexpr uint32_t kChurnAhead = 8;
constexpr uint32_t GET_DEVICE_MODE = 0x800028DCu;

Sent numbered(uint32_t i)
{
    Sent f{0x100u + (i & 0xFFu), false, false, false, false, 8, {}};
    f.data[0] = uint8_t(i);
    f.data[1] = uint8_t(i >> 8);
    return f;
}

bool write(HANDLE h, const Sent &f)
{
    std::vector<uint8_t> recs = frameRecords(f);
    DWORD put = 0;
    return WriteFile(h, recs.data(), DWORD(recs.size()), &put, nullptr) && put == recs.size();
}

// The next record of the receive queue, or false when it is empty.
bool take(HANDLE h, uint8_t rec[CARDDRV_RECORD_SIZE])
{
    DWORD n = 0;
    return ReadFile(h, rec, CARDDRV_RECORD_SIZE, &n, nullptr) && n == CARDDRV_RECORD_SIZE;
}

class ThreadedBusCapture : public CarddrvTest {
protected:
    HANDLE node(const std::string &name)
    {
        HANDLE h = open(name);
        std::vector<uint8_t> mode = words({1, 1}, 48);
        EXPECT_TRUE(ioctl(h, OPEN_MODE, mode).ok) << name;
        EXPECT_TRUE(ioctl(h, ACTIVATE, nullptr, 0).ok) << name;
        return h;
    }
};

} // namespace

TEST_F(ThreadedBusCapture, AnAnalyzerOnASharedBusCapturesEveryFrameWhileItsFifoAndBusAreWorkedFromEverySide)
{
    CarddrvCardConfig cfg;
    carddrv_card_config_default(&cfg);
    ASSERT_EQ(0, carddrv_card_add(kDrv, 1, &cfg));
    // Bus 1 (the default): card 0 channel a sends to card 1 channel a, whose analyzer listens.
    // Bus 2: the cards' channels b, so that each card's locks span both buses.
    ASSERT_EQ(0, carddrv_channel_set_bus(kDrv, 0, 1, 2));
    ASSERT_EQ(0, carddrv_channel_set_bus(kDrv, 1, 1, 2));
    HANDLE tx1 = node("sxpcie0a.init"), rx1 = node("sxpcie1a.init");
    HANDLE tx2 = node("sxpcie0b.init"), rx2 = node("sxpcie1b.init");
    HANDLE holder = open("sxpcie1a.2"), other = open("sxpcie1a.3"), services = open("sxpcie1b.2");
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(1u, control(holder, ATTACH).status);
    ASSERT_EQ(1u, control(holder, POWER_UP).status);
    ASSERT_TRUE(download(holder, sampleTrigger({10, 11, 4, 1}, {2, 15, 4, 4})).ok);
    ASSERT_EQ(1u, analyzerState(0, 1).running);

    std::atomic<bool> stop{false};
    std::atomic<uint32_t> sideFaults{0}, walks{0}, visits{0}, carried1{0}, carried2{0};
    std::vector<std::vector<uint8_t>> packets;
    std::thread reader([&] {
        while (!stop.load()) {
            Data d = getData(holder);
            if (!d.r.ok)
                sideFaults.fetch_add(1);
            for (auto &p : d.packets)
                packets.push_back(std::move(p));
        }
    });
    std::thread side([&] {
        std::vector<uint8_t> mode(32);
        while (!stop.load()) {
            CarddrvAnalyzerState s;
            uint8_t image[CARDDRV_ANALYZER_IMAGE_SIZE];
            if (!info(other).r.ok || !ioctl(services, GET_DEVICE_MODE, mode).ok ||
                carddrv_analyzer_state(kDrv, 1, 0, &s) != 0 || !s.running ||
                carddrv_analyzer_image(kDrv, 1, 0, image) != 0 ||
                carddrv_analyzer_set_fifo_capacity(kDrv, 1, 0, CARDDRV_ANALYZER_FIFO_BYTES) != 0 ||
                carddrv_channel_set_clock_ppm(kDrv, 1, 0, 0) != 0)
                sideFaults.fetch_add(1);
            walks.fetch_add(1);
        }
    });
    std::string churnFault;
    std::thread churn([&] {
        while (!stop.load() && churnFault.empty()) {
            if (visits.load() >= carried1.load() + kChurnAhead) {
                std::this_thread::yield();
                continue;
            }
            if (carddrv_card_add(kDrv, 2, &cfg) != 0) {
                churnFault = "the card did not go in";
                break;
            }
            HANDLE a = openDev("sxpcie2a.init");
            std::vector<uint8_t> mode = words({1, 1}, 48);
            if (a == INVALID_HANDLE_VALUE || !ioctl(a, OPEN_MODE, mode).ok || !ioctl(a, ACTIVATE, nullptr, 0).ok ||
                !write(a, Sent{kChurnId, false, false, false, false, 8, {}}))
                churnFault = "its channel did not send";
            carddrv_card_remove(kDrv, 2);
            if (a != INVALID_HANDLE_VALUE)
                CloseHandle(a);
            visits.fetch_add(1);
        }
    });
    std::string fault1, fault2;
    // What the card says of a pair's channels when a frame does not come across.
    auto busStates = [](uint32_t channel) {
        std::string out;
        for (uint32_t slot : {0u, 1u}) {
            CarddrvBusState b;
            if (carddrv_channel_bus_state(kDrv, slot, channel, &b) != 0)
                continue;
            out += "; card " + std::to_string(slot) + ": on bus " + std::to_string(b.onBus) + ", state " +
                   std::to_string(b.chipState) + ", sent " + std::to_string(b.framesSent) + ", received " +
                   std::to_string(b.framesReceived) + ", lost " + std::to_string(b.framesLost) + ", ack errors " +
                   std::to_string(b.ackErrors) + ", pending " + std::to_string(b.txPending);
        }
        return out;
    };
    auto carry = [&busStates](HANDLE tx, HANDLE rx, uint32_t channel, std::atomic<uint32_t> &carried,
                              std::string &fault) {
        uint8_t rec[CARDDRV_RECORD_SIZE];
        for (uint32_t i = 0; i < kFrames && fault.empty(); ++i) {
            Sent f = numbered(i);
            if (!write(tx, f)) {
                fault = "write " + std::to_string(i) + " refused";
                break;
            }
            // Whatever else the bus carried comes first; this frame is in the queue once written.
            bool found = false;
            while (!found && take(rx, rec)) {
                uint32_t id;
                std::memcpy(&id, rec + 8, 4);
                found = id == f.id && rec[14] == f.data[0] && rec[15] == f.data[1];
            }
            if (!found)
                fault = "frame " + std::to_string(i) + " not received" + busStates(channel);
            carried.fetch_add(1);
        }
    };
    std::thread bus1([&] { carry(tx1, rx1, 0, carried1, fault1); });
    std::thread bus2([&] { carry(tx2, rx2, 1, carried2, fault2); });
    bus1.join();
    bus2.join();
    sxtestWaitUntil([&] { return walks.load() > 0 && visits.load() > 0; });
    stop = true;
    for (std::thread *t : {&reader, &side, &churn})
        t->join();
    for (auto &p : drain(holder))
        packets.push_back(std::move(p));

    EXPECT_EQ("", fault1);
    EXPECT_EQ("", fault2);
    EXPECT_EQ("", churnFault);
    EXPECT_EQ(0u, sideFaults.load());
    // Every frame card 0 sent on bus 1, whole and in order, amid the third card's.
    std::vector<Heard> heard = decode(packets);
    CarddrvAnalyzerState s = analyzerState(0, 1);
    // Where a frame went missing: lost by the card, or not among the packets read.
    const std::string counts = "; the card captured " + std::to_string(s.framesCaptured) + " and lost " +
                               std::to_string(s.framesLost) + ", the reads gave " + std::to_string(packets.size()) +
                               " packets of " + std::to_string(heard.size()) + " frames";
    uint32_t next = 0;
    for (const Heard &h : heard) {
        EXPECT_TRUE(h.done);
        if (h.id == kChurnId)
            continue;
        Sent want = numbered(next);
        ASSERT_EQ(want.id, h.id) << "frame " << next << counts;
        ASSERT_EQ(want.data[0], h.data[0]) << "frame " << next << counts;
        ASSERT_EQ(want.data[1], h.data[1]) << "frame " << next << counts;
        ++next;
    }
    EXPECT_EQ(kFrames, next);
    EXPECT_EQ(0u, s.framesLost);
    EXPECT_EQ(heard.size(), size_t(s.framesCaptured)) << "bus 2 carried nothing the analyzer heard";
    EXPECT_EQ(0u, s.fifoPackets);
}
