// Buses side by side: each carries its own frames, whole and in order, stamped by the receiving
// card's clock, while the control API walks the cards, a card comes and goes (on a bus of its own,
// or pulled out of a shared one under requests in flight), a channel moves between buses, the
// clocks of a sync group spanning the buses move, its object buffers send and card-wide requests run.
#include "carddrv_fixture.h"
#include "carddrv_objbuf.h"
#include "carddrv_sync.h"
#include "common/wait_until.h"

#include <atomic>
#include <thread>

using namespace cdt;

namespace {

constexpr uint32_t kFrames = 4000;
constexpr uint8_t kTagFrame = 1, kTagTx = 10, kFlagAck = 0x40;
constexpr uint32_t GET_DEVICE_MODE = 0x800028DCu, GET_CUST_CHANNEL_NAME = 0x80002924u, GET_RX_PENDING = 0x80002874u;

std::string dev(uint32_t slot, char channel, const char *rest = ".init")
{
    return std::string(kDrv) + std::to_string(slot) + channel + rest;
}

HANDLE nodeOnBus(const std::string &name)
{
    HANDLE h = openDev(name);
    if (h != INVALID_HANDLE_VALUE && !ioctl(h, ACTIVATE, nullptr, 0).ok) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

bool send(HANDLE h, uint32_t id)
{
    std::vector<uint8_t> r = record(kTagTx, id);
    r[12] = kFlagAck;
    DWORD n = 0;
    return WriteFile(h, r.data(), DWORD(r.size()), &n, nullptr) && n == r.size();
}

// One record, or false when the queue is empty.
bool take(HANDLE h, uint8_t rec[CARDDRV_RECORD_SIZE])
{
    DWORD n = 0;
    return ReadFile(h, rec, CARDDRV_RECORD_SIZE, &n, nullptr) && n == CARDDRV_RECORD_SIZE;
}

uint32_t u32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// What one bus's traffic saw: each frame read at once on the receiver, each acknowledgement on
// the writer, every stamp of either no earlier than the one before.
struct Traffic {
    uint32_t frames = 0, acks = 0;
    std::string fault;
};

Traffic carry(HANDLE writer, HANDLE reader, uint32_t firstId)
{
    Traffic t;
    uint32_t lastStamp = 0, lastAckStamp = 0;
    uint8_t rec[CARDDRV_RECORD_SIZE];
    for (uint32_t i = 0; i < kFrames && t.fault.empty(); ++i) {
        uint32_t id = firstId | (i & 0xFF); // 11 bits, each bus its own range
        if (!send(writer, id)) {
            t.fault = "write " + std::to_string(i) + " refused";
        } else if (!take(reader, rec) || rec[0] != kTagFrame || u32(rec + 8) != id) {
            t.fault = "frame " + std::to_string(i) + " missing or another bus's";
        } else if (u32(rec + 4) < lastStamp) {
            t.fault = "frame " + std::to_string(i) + " stamped before the one ahead of it";
        } else {
            lastStamp = u32(rec + 4);
            ++t.frames;
        }
        while (t.fault.empty() && take(writer, rec)) {
            if (rec[0] != kTagFrame || !(rec[12] & kFlagAck) || u32(rec + 8) != id || u32(rec + 4) < lastAckStamp)
                t.fault = "acknowledgement of frame " + std::to_string(i) + " wrong";
            lastAckStamp = u32(rec + 4);
            ++t.acks;
        }
    }
    return t;
}

class ThreadedBuses : public CarddrvTest {
protected:
    void SetUp() override
    {
        CarddrvTest::SetUp();
        carddrv_card_config_default(&cfg);
        ASSERT_EQ(0, carddrv_card_add(kDrv, 1, &cfg));
    }
    HANDLE node(const std::string &name)
    {
        HANDLE h = nodeOnBus(name);
        EXPECT_NE(INVALID_HANDLE_VALUE, h) << name;
        if (h != INVALID_HANDLE_VALUE)
            handles.push_back(h);
        return h;
    }
    // Reads what the control API offers of every channel and device, as a test that watches
    // traffic does, until told to stop.
    void walk(const std::atomic<bool> &stop, std::atomic<uint32_t> &walks)
    {
        while (!stop.load()) {
            for (uint32_t slot = 0; slot < 3; ++slot) {
                for (uint32_t c = 0; c < 2; ++c) {
                    CarddrvBusState b;
                    CarddrvChannelState s;
                    CarddrvDeviceState d;
                    carddrv_channel_bus_state(kDrv, slot, c, &b);
                    carddrv_channel_state(kDrv, slot, c, &s);
                    carddrv_device_state(dev(slot, char('a' + c)).c_str(), &d);
                }
                carddrv_clock_get(kDrv, slot);
            }
            carddrv_open_devices();
            carddrv_log_count();
            walks.fetch_add(1);
        }
    }
    CarddrvCardConfig cfg;
};

TEST_F(ThreadedBuses, TwoBusesCarryTheirFramesBesideAControlWalkAndACardComingAndGoing)
{
    for (uint32_t slot = 0; slot < 2; ++slot)
        for (uint32_t c = 0; c < 2; ++c)
            ASSERT_EQ(0, carddrv_channel_set_bus(kDrv, slot, c, 1 + slot));
    HANDLE w0 = node(dev(0, 'a')), r0 = node(dev(0, 'b')), w1 = node(dev(1, 'a')), r1 = node(dev(1, 'b'));
    ASSERT_FALSE(HasFailure());

    std::atomic<bool> stop{false};
    std::atomic<uint32_t> walks{0}, visits{0};
    std::string churnFault;
    std::thread walker([&] { walk(stop, walks); });
    // A card on a bus of its own, installed, used and pulled out under its openers, again and again.
    std::thread churn([&] {
        while (!stop.load() && churnFault.empty()) {
            if (carddrv_card_add(kDrv, 2, &cfg) != 0 || carddrv_channel_set_bus(kDrv, 2, 0, 3) != 0 ||
                carddrv_channel_set_bus(kDrv, 2, 1, 3) != 0) {
                churnFault = "the card did not go in";
                break;
            }
            HANDLE a = nodeOnBus(dev(2, 'a')), b = nodeOnBus(dev(2, 'b'));
            uint8_t rec[CARDDRV_RECORD_SIZE];
            if (a == INVALID_HANDLE_VALUE || b == INVALID_HANDLE_VALUE)
                churnFault = "its channels did not open";
            else if (!send(a, 0x7FF) || !take(b, rec) || u32(rec + 8) != 0x7FF)
                churnFault = "its bus carried nothing";
            carddrv_card_remove(kDrv, 2);
            DWORD n = 0;
            if (churnFault.empty() && (WriteFile(a, rec, CARDDRV_RECORD_SIZE, &n, nullptr) ||
                                       GetLastError() != ERROR_FILE_NOT_FOUND))
                churnFault = "a removed card's device took a write";
            CloseHandle(a);
            CloseHandle(b);
            visits.fetch_add(1);
        }
    });
    Traffic t0, t1;
    std::thread bus1([&] { t0 = carry(w0, r0, 0x100); });
    std::thread bus2([&] { t1 = carry(w1, r1, 0x200); });
    bus1.join();
    bus2.join();
    // The walk and the churn ran beside the traffic, not only after it.
    sxtestWaitUntil([&] { return walks.load() > 0 && visits.load() > 0; });
    stop = true;
    walker.join();
    churn.join();

    EXPECT_EQ("", t0.fault);
    EXPECT_EQ("", t1.fault);
    EXPECT_EQ("", churnFault);
    for (const Traffic &t : {t0, t1}) {
        EXPECT_EQ(kFrames, t.frames);
        EXPECT_EQ(kFrames, t.acks);
    }
    for (uint32_t slot = 0; slot < 2; ++slot) {
        CarddrvBusState tx, rx;
        ASSERT_EQ(0, carddrv_channel_bus_state(kDrv, slot, 0, &tx));
        ASSERT_EQ(0, carddrv_channel_bus_state(kDrv, slot, 1, &rx));
        EXPECT_EQ(kFrames, tx.framesSent) << "slot " << slot;
        EXPECT_EQ(kFrames, rx.framesReceived) << "slot " << slot;
        EXPECT_EQ(0u, rx.framesLost);
    }
}

// Two cards in one sync group, each with a channel on either bus: the card-wide locks and the
// group's clock span both buses while both carry frames the cards stamp.
TEST_F(ThreadedBuses, CardsSpanningTwoBusesKeepOneClockWhileBothCarryFrames)
{
    for (uint32_t slot = 0; slot < 2; ++slot)
        for (uint32_t c = 0; c < 2; ++c)
            ASSERT_EQ(0, carddrv_channel_set_bus(kDrv, slot, c, 1 + c));
    ASSERT_EQ(0, carddrv_card_set_sync_group(kDrv, 0, 7));
    ASSERT_EQ(0, carddrv_card_set_sync_group(kDrv, 1, 7));
    ASSERT_EQ(0, carddrv_clock_freeze(kDrv, 0, 1)); // stamps then move only as the test moves them
    const uint64_t start = carddrv_clock_get(kDrv, 0);
    // Bus 1 from card 0 to card 1, bus 2 the other way.
    HANDLE w1 = node(dev(0, 'a')), r1 = node(dev(1, 'a')), w2 = node(dev(1, 'b')), r2 = node(dev(0, 'b'));
    HANDLE services = open(dev(0, 'a', ".2"));
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(0, carddrv_card_add(kDrv, 2, &cfg));
    ASSERT_EQ(0, carddrv_channel_set_bus(kDrv, 2, 1, 0));
    HANDLE mover = node(dev(2, 'a')); // wired to one bus, then the other, then none
    // The moving channel starts on bus 1 and stays there until it has heard a frame: a thread
    // that the machine starts late, or puts off on bus 3, must not let the traffic pass it by.
    ASSERT_EQ(0, carddrv_channel_set_bus(kDrv, 2, 0, 1));
    auto heard = [] {
        CarddrvBusState b;
        return carddrv_channel_bus_state(kDrv, 2, 0, &b) == 0 && b.framesReceived + b.framesLost > 0;
    };

    std::atomic<bool> stop{false};
    std::atomic<uint32_t> walks{0}, advances{0}, serviceFaults{0}, moves{0};
    std::thread walker([&] { walk(stop, walks); });
    std::thread clock([&] {
        while (!stop.load()) {
            carddrv_clock_advance(kDrv, advances.load() % 2, 1); // either card moves the group
            advances.fetch_add(1);
        }
    });
    // Requests of the card as a whole (its mode, the name of its channel on the other bus) beside
    // one of the channel's own.
    std::thread cardWide([&] {
        std::vector<uint8_t> mode(32), pending(4);
        while (!stop.load()) {
            std::vector<uint8_t> name = words({0, 1}, 72);
            if (!ioctl(services, GET_DEVICE_MODE, mode).ok || !ioctl(services, GET_CUST_CHANNEL_NAME, name).ok ||
                !ioctl(services, GET_RX_PENDING, pending).ok)
                serviceFaults.fetch_add(1);
        }
    });
    std::thread rewire([&] {
        sxtestWaitUntil([&] { return stop.load() || heard(); });
        while (!stop.load()) {
            carddrv_channel_set_bus(kDrv, 2, 0, 1 + moves.load() % 3); // 1, 2, 3: the last a bus of its own
            moves.fetch_add(1);
        }
    });
    Traffic t1, t2;
    std::thread bus1([&] { t1 = carry(w1, r1, 0x100); });
    std::thread bus2([&] { t2 = carry(w2, r2, 0x200); });
    bus1.join();
    bus2.join();
    sxtestWaitUntil([&] { return walks.load() > 0 && advances.load() > 0 && moves.load() > 0; });
    stop = true;
    for (std::thread *t : {&walker, &clock, &cardWide, &rewire})
        t->join();

    EXPECT_EQ("", t1.fault);
    EXPECT_EQ("", t2.fault);
    EXPECT_EQ(kFrames, t1.frames);
    EXPECT_EQ(kFrames, t2.frames);
    EXPECT_EQ(kFrames, t1.acks);
    EXPECT_EQ(kFrames, t2.acks);
    EXPECT_EQ(0u, serviceFaults.load());
    // Both cards stand at one time: the start and every tick the test added, on either card.
    EXPECT_EQ(start + advances.load(), carddrv_clock_get(kDrv, 0));
    EXPECT_EQ(start + advances.load(), carddrv_clock_get(kDrv, 1));
    CarddrvBusState b;
    ASSERT_EQ(0, carddrv_channel_bus_state(kDrv, 2, 0, &b));
    EXPECT_GT(b.framesReceived + b.framesLost, 0u) << "the moving channel heard either bus";
    (void)mover;
}

// A card on the bus that carries another card's traffic is pulled out while two threads keep
// writing, reading and asking its devices (channel and card-wide requests): each call either
// works or fails with the error the removal gave, never works again once it has failed, and the
// traffic beside it loses nothing.
TEST_F(ThreadedBuses, ACardPulledOutUnderRequestsInFlightFailsThemWithItsErrorAndSparesItsBus)
{
    constexpr DWORD kGone = ERROR_DEVICE_REMOVED;
    HANDLE w0 = node(dev(0, 'a')), r0 = node(dev(0, 'b'));
    // Card 0's nodes take only their own range, so the pulled card's frames leave the count alone.
    for (HANDLE h : {w0, r0}) {
        std::vector<uint8_t> filter = words({0x700, 0x100});
        ASSERT_TRUE(ioctl(h, SET_ACCEPTANCE, filter).ok);
    }
    HANDLE doomed[2] = {node(dev(1, 'a')), node(dev(1, 'b'))};
    ASSERT_FALSE(HasFailure());

    std::atomic<uint32_t> calls{0};
    std::string faults[2];
    auto hammer = [&](HANDLE h, std::string &fault) {
        bool failed = false;
        uint32_t failures = 0;
        std::vector<uint8_t> mode(32), pending(4);
        uint8_t rec[CARDDRV_RECORD_SIZE];
        for (uint32_t i = 0; failures < 50 && fault.empty(); ++i) {
            bool ok = false;
            SetLastError(0);
            switch (i % 4) {
            case 0:
                ok = send(h, 0x300);
                break;
            case 1: {
                DWORD n = 0;
                ok = ReadFile(h, rec, CARDDRV_RECORD_SIZE, &n, nullptr) != FALSE;
                break;
            }
            case 2:
                ok = ioctl(h, GET_RX_PENDING, pending).ok;
                break;
            default:
                ok = ioctl(h, GET_DEVICE_MODE, mode).ok;
                break;
            }
            DWORD err = ok ? 0 : GetLastError();
            if (ok && failed)
                fault = "call " + std::to_string(i) + " worked after the card was gone";
            else if (!ok && err != kGone)
                fault = "call " + std::to_string(i) + " failed with " + std::to_string(err);
            failed = failed || !ok;
            failures += ok ? 0 : 1;
            calls.fetch_add(1);
        }
    };
    std::thread h0([&] { hammer(doomed[0], faults[0]); });
    std::thread h1([&] { hammer(doomed[1], faults[1]); });
    EXPECT_TRUE(sxtestWaitUntil([&] { return calls.load() > 200; }));
    Traffic t;
    std::thread bus([&] { t = carry(w0, r0, 0x100); });
    EXPECT_EQ(0, carddrv_card_remove_ex(kDrv, 1, kGone)); // while the bus carries card 0's frames
    h0.join();
    h1.join();
    bus.join();

    EXPECT_EQ("", faults[0]);
    EXPECT_EQ("", faults[1]);
    EXPECT_EQ("", t.fault);
    EXPECT_EQ(kFrames, t.frames);
    EXPECT_EQ(kFrames, t.acks);
    CarddrvBusState rx;
    ASSERT_EQ(0, carddrv_channel_bus_state(kDrv, 0, 1, &rx));
    EXPECT_EQ(0u, rx.framesLost);
}

// Two cards of one sync group on three buses, a periodic object buffer on two of them, the
// group's clock running and moved from either card: a request on either card sends what fell due
// on both, each frame once and stamped with the moment it was due, while both buses carry the
// host's frames.
TEST_F(ThreadedBuses, ObjectBuffersOfASyncGroupSpanningThreeBusesSendEachFrameOnceBesideTheirTraffic)
{
    constexpr uint32_t ALLOCATE = 0x8000281Cu, WRITE = 0x80002920u, SET_PERIOD = 0x80002858u, ENABLE = 0x80002830u;
    constexpr uint32_t kPeriodTicks = 100, kAdvances = 200;
    // Card 0 on buses 1 and 3, card 1 (of three channels) on buses 1 and 2: each card's requests
    // run a buffer on a bus that the other card's locks do not reach.
    ASSERT_EQ(0, carddrv_card_remove(kDrv, 1));
    cfg.channelCount = 3;
    ASSERT_EQ(0, carddrv_card_add(kDrv, 1, &cfg));
    ASSERT_EQ(0, carddrv_channel_set_bus(kDrv, 0, 1, 3));
    ASSERT_EQ(0, carddrv_channel_set_bus(kDrv, 1, 1, 2));
    ASSERT_EQ(0, carddrv_channel_set_bus(kDrv, 1, 2, 2));
    ASSERT_EQ(0, carddrv_card_set_sync_group(kDrv, 0, 7));
    ASSERT_EQ(0, carddrv_card_set_sync_group(kDrv, 1, 7));
    // Bus 1 from card 0 to card 1, bus 2 between card 1's channels b and c; each writer's channel
    // sends a buffer too.
    HANDLE w1 = node(dev(0, 'a')), r1 = node(dev(1, 'a')), w2 = node(dev(1, 'b')), r2 = node(dev(1, 'c'));
    ASSERT_FALSE(HasFailure());
    const uint32_t bufferId[2] = {0x066, 0x067};
    uint32_t index[2];
    for (int k = 0; k < 2; ++k) {
        HANDLE w = k == 0 ? w1 : w2;
        std::vector<uint8_t> req = words({0, 0, 0, 0, CARDDRV_OBJBUF_PERIODIC_TX}, 88);
        ASSERT_TRUE(ioctl(w, ALLOCATE, req).ok);
        index[k] = word(req, 0);
        std::vector<uint8_t> frame = words({index[k], bufferId[k], 8, 0}, 256);
        ASSERT_TRUE(ioctl(w, WRITE, frame).ok);
        req = words({index[k], 0, 0, 0, 0, kPeriodTicks * CARDDRV_CLOCK_TICK_US}, 88);
        ASSERT_TRUE(ioctl(w, SET_PERIOD, req).ok);
        ASSERT_TRUE(ioctl(w, ENABLE, req).ok);
    }

    // What a reader heard of the buffer on its bus: each frame a period after the one before.
    struct Heard {
        uint32_t frames = 0, lastStamp = 0;
        std::string fault;
    } heard[2];
    auto hearBuffer = [&](int k, const uint8_t *rec) {
        uint32_t stamp = u32(rec + 4);
        if (heard[k].fault.empty() && heard[k].frames > 0 && stamp != heard[k].lastStamp + kPeriodTicks)
            heard[k].fault = "frame " + std::to_string(heard[k].frames) + " stamped " + std::to_string(stamp) +
                             " after " + std::to_string(heard[k].lastStamp);
        heard[k].lastStamp = stamp;
        ++heard[k].frames;
    };
    // The host's frames, each read at once amid the buffer's, stamped no earlier than the last.
    auto carryBeside = [&](int k, HANDLE writer, HANDLE reader, uint32_t firstId) {
        Traffic t;
        uint32_t lastStamp = 0;
        uint8_t rec[CARDDRV_RECORD_SIZE];
        for (uint32_t i = 0; i < kFrames && t.fault.empty(); ++i) {
            uint32_t id = firstId | (i & 0xFF);
            if (!send(writer, id)) {
                t.fault = "write " + std::to_string(i) + " refused";
                break;
            }
            bool found = false;
            while (!found && t.fault.empty() && take(reader, rec)) {
                if (u32(rec + 8) == bufferId[k]) {
                    hearBuffer(k, rec);
                } else if (u32(rec + 8) != id) {
                    t.fault = "frame " + std::to_string(i) + " out of place";
                } else if (u32(rec + 4) < lastStamp) {
                    t.fault = "frame " + std::to_string(i) + " stamped before the one ahead of it";
                } else {
                    lastStamp = u32(rec + 4);
                    found = true;
                }
            }
            if (!found && t.fault.empty())
                t.fault = "frame " + std::to_string(i) + " missing";
            while (take(writer, rec))
                ++t.acks;
            t.frames += found ? 1 : 0;
        }
        return t;
    };
    std::thread clock([&] {
        for (uint32_t i = 0; i < kAdvances; ++i)
            carddrv_clock_advance(kDrv, i % 2, kPeriodTicks); // either card moves the group
    });
    Traffic t1, t2;
    std::thread bus1([&] { t1 = carryBeside(0, w1, r1, 0x100); });
    std::thread bus2([&] { t2 = carryBeside(1, w2, r2, 0x200); });
    bus1.join();
    bus2.join();
    clock.join();
    // The clock stops; the reads send what fell due until then, and the readers hear it.
    ASSERT_EQ(0, carddrv_clock_freeze(kDrv, 0, 1));
    uint8_t rec[CARDDRV_RECORD_SIZE];
    for (int k = 0; k < 2; ++k)
        while (take(k == 0 ? r1 : r2, rec))
            if (u32(rec + 8) == bufferId[k])
                hearBuffer(k, rec);

    for (const Traffic &t : {t1, t2}) {
        EXPECT_EQ("", t.fault);
        EXPECT_EQ(kFrames, t.frames);
        EXPECT_EQ(kFrames, t.acks);
    }
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ("", heard[k].fault);
        EXPECT_GE(heard[k].frames, kAdvances) << "each advance of a period made a frame due";
        CarddrvObjBuf b;
        ASSERT_EQ(0, carddrv_objbuf_get(kDrv, uint32_t(k), uint32_t(k), index[k], &b));
        EXPECT_EQ(heard[k].frames, b.sent) << "every frame sent heard once";
        CarddrvBusState rx;
        ASSERT_EQ(0, carddrv_channel_bus_state(kDrv, 1, uint32_t(2 * k), &rx));
        EXPECT_EQ(0u, rx.framesLost);
    }
}

} // namespace
