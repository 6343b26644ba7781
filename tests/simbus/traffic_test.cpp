// Frames carried between nodes: every node on bus gets what another sends, in one order, with
// its own card's time; queues, events and statistics as a driver keeps them.
#include "simbus_fixture.h"
#include "common/wait_until.h"

using namespace sbt;

namespace {

struct Sent {
    int from; // index of the writing node
    uint32_t id;
    uint8_t flags, flags2, length;
    uint8_t data[64];
};

// A mix of every frame kind, deterministic in i.
Sent frameNumber(int from, uint32_t i)
{
    Sent s{};
    s.from = from;
    static const uint8_t kFdLengths[] = {0, 5, 8, 12, 16, 20, 24, 32, 48, 64};
    switch (i % 6) {
    case 0: s.id = i & 0x7FF; s.length = uint8_t(i % 9); break;                       // standard
    case 1: s.id = EXT | ((i * 2654435761u) & 0x1FFFFFFF); s.length = 8; break;       // extended
    case 2: s.id = 0x100 + (i & 0xFF); s.flags = F_REMOTE; s.length = 4; break;         // remote
    case 3: s.id = i & 0x7FF; s.flags = F_FD; s.length = kFdLengths[i % 10]; break;     // CAN FD
    case 4: s.id = EXT | i; s.flags = F_FD; s.flags2 = F2_BRS; s.length = 64; break;    // CAN FD, switched
    default: s.id = 0x7FF; s.length = 2; break;
    }
    for (int k = 0; k < 64; ++k)
        s.data[k] = uint8_t(i * 7 + k * 13 + from);
    return s;
}

// The frame as a receiver must see it: request bits gone, remote frames without data.
void expectReceived(const Sent &s, const Got &g, const std::string &where)
{
    SCOPED_TRACE(where);
    ASSERT_EQ(s.id, g.id);
    ASSERT_EQ(s.flags & (F_FD | F_REMOTE), g.flags);
    ASSERT_EQ(s.flags2, g.flags2);
    ASSERT_EQ(s.length, g.length);
    uint32_t bytes = (s.flags & F_REMOTE) ? 0 : (s.flags & F_FD) ? s.length : std::min<uint32_t>(s.length, 8);
    for (uint32_t k = 0; k < bytes; ++k)
        ASSERT_EQ(s.data[k], g.data[k]) << "byte " << k;
    for (uint32_t k = bytes; k < 8; ++k)
        ASSERT_EQ(0, g.data[k]) << "byte " << k << " beyond the frame";
}

} // namespace

TEST_F(SimbusTest, EveryOtherNodeGetsEveryFrameInOneOrderWithItsCardsTime)
{
    CarddrvCardConfig cfg;
    carddrv_card_config_default(&cfg);
    ASSERT_EQ(0, carddrv_card_add(kDrv, 1, &cfg)); // a second card on the same bus
    ASSERT_EQ(0, carddrv_clock_freeze(kDrv, 0, 1));
    ASSERT_EQ(0, carddrv_clock_freeze(kDrv, 1, 1));
    ASSERT_EQ(0, carddrv_clock_set(kDrv, 0, 1000));
    ASSERT_EQ(0, carddrv_clock_set(kDrv, 1, 777777));
    HANDLE nodes[4] = {node("sxpcie0a.init"), node("sxpcie0b.init"), node("sxpcie1a.init"), node("sxpcie1b.init")};
    const uint32_t kTimes[4] = {1000, 1000, 777777, 777777};
    for (HANDLE h : nodes)
        ASSERT_TRUE(ioctlWords(h, SET_RX_QUEUE_SIZE, {1u << 16}, 4));

    // The first two nodes send in turns, as fast as they can; the first asks for acknowledgements.
    std::vector<Sent> sent;
    for (uint32_t i = 0; i < 6000; ++i) {
        int from = (i % 3 == 2) ? 1 : 0;
        Sent s = frameNumber(from, i);
        uint8_t ask = from == 0 ? F_ACK : 0;
        ASSERT_TRUE(write(nodes[from], txFrame(s.id, s.data, s.length, uint8_t(s.flags | ask), s.flags2))) << i;
        sent.push_back(s);
    }

    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE("node " + std::to_string(n));
        Drained d = drain(nodes[n]);
        EXPECT_TRUE(d.chipStates.empty());
        size_t at = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            const Sent &s = sent[i];
            if (s.from == n && n != 0)
                continue; // a writer does not read its own frames back unless it asked
            ASSERT_LT(at, d.frames.size()) << "frame " << i << " missing";
            const Got &g = d.frames[at++];
            EXPECT_EQ(kTimes[n], g.time);
            if (s.from == n) {
                // The writer's acknowledgement: the frame as written, with the acknowledgement flag.
                ASSERT_EQ(F_ACK, g.flags & (F_ACK | F_ECHO)) << "frame " << i;
                ASSERT_EQ(s.id, g.id);
                ASSERT_EQ(s.length, g.length);
                continue;
            }
            expectReceived(s, g, "frame " + std::to_string(i));
        }
        EXPECT_EQ(d.frames.size(), at) << "nothing more than what was sent";
    }
    CarddrvBusState a = busState(0), b = busState(1);
    EXPECT_EQ(4000u, a.framesSent);
    EXPECT_EQ(2000u, b.framesSent);
    EXPECT_EQ(0u, a.txPending + b.txPending + a.txErrors + b.txErrors);
    EXPECT_EQ(0u, a.framesLost + b.framesLost + busState(0, 1).framesLost);
}

TEST_F(SimbusTest, AFullReceiveQueueLosesFramesAndMarksTheNextOne)
{
    HANDLE a = node("sxpcie0a.init"), b = node("sxpcie0b.init");
    ASSERT_TRUE(ioctlWords(b, SET_RX_QUEUE_SIZE, {4}, 4));
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (uint32_t id = 0; id < 6; ++id)
        ASSERT_TRUE(write(a, txFrame(id, data, 8, F_ACK)));
    Drained got = drain(b);
    ASSERT_EQ(4u, got.frames.size());
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(i, got.frames[i].id);
        EXPECT_EQ(0, got.frames[i].flags);
    }
    EXPECT_EQ(6u, drain(a).frames.size()) << "the frames were on the bus all the same: all acknowledged";
    EXPECT_EQ(2u, busState(1).framesLost);

    ASSERT_TRUE(write(a, txFrame(9, data, 8)));
    got = drain(b);
    ASSERT_EQ(1u, got.frames.size());
    EXPECT_EQ(9u, got.frames[0].id);
    EXPECT_EQ(F_OVERRUN, got.frames[0].flags);
    ASSERT_TRUE(write(a, txFrame(10, data, 8)));
    EXPECT_EQ(0, drain(b).frames.at(0).flags) << "only the first frame after a loss says so";
}

TEST_F(SimbusTest, FramesWrittenOffBusGoOutWhenTheChannelGoesOnBus)
{
    HANDLE a = open("sxpcie0a.init");
    setMode(a, 1);
    HANDLE b = node("sxpcie0b.init");
    const uint8_t data[8] = {9, 8, 7};
    for (uint32_t id = 1; id <= 3; ++id)
        ASSERT_TRUE(write(a, txFrame(id, data, 3, F_ACK | F_ECHO)));
    EXPECT_EQ(3u, busState(0).txPending);
    EXPECT_TRUE(drain(b).frames.empty());
    Drained echoes = drain(a);
    ASSERT_EQ(3u, echoes.frames.size()) << "echoes come back when the write is taken";
    for (const Got &g : echoes.frames)
        EXPECT_EQ(F_ECHO, g.flags);

    on(a);
    Drained got = drain(b);
    ASSERT_EQ(3u, got.frames.size());
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(i + 1, got.frames[i].id);
    Drained acks = drain(a);
    ASSERT_EQ(3u, acks.frames.size());
    for (const Got &g : acks.frames)
        EXPECT_EQ(F_ACK, g.flags);
    EXPECT_EQ(0u, busState(0).txPending);
}

TEST_F(SimbusTest, DevicesOfOneChannelSeeEachOthersFrames)
{
    HANDLE a = node("sxpcie0a.init"), a2 = open("sxpcie0a.2"), b = node("sxpcie0b.init");
    const uint8_t data[8] = {1};
    ASSERT_TRUE(write(a, txFrame(0x55, data, 1)));
    EXPECT_TRUE(drain(a2).frames.empty()) << "a device off bus gets nothing";
    on(a2);
    ASSERT_TRUE(write(a, txFrame(0x56, data, 1)));
    EXPECT_EQ(0x56u, drain(a2).frames.at(0).id);
    EXPECT_EQ(2u, drain(b).frames.size());
    EXPECT_TRUE(drain(a).frames.empty());
}

// A device's receive event and its six extended notification events.
struct Events {
    HANDLE rx, ext[6];
    Events()
    {
        rx = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        for (HANDLE &e : ext)
            e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    ~Events()
    {
        CloseHandle(rx);
        for (HANDLE e : ext)
            CloseHandle(e);
    }
    void hand(HANDLE dev)
    {
        auto hv = [](HANDLE h) { return uint32_t(uintptr_t(h)); };
        ASSERT_TRUE(ioctlWords(dev, SET_NOTIFICATION_EVENT, {hv(rx), 1}, 8));
        ASSERT_TRUE(ioctlWords(dev, SET_EXT_NOTIFICATION_EVENT,
                               {hv(ext[0]), hv(ext[1]), hv(ext[2]), hv(ext[3]), hv(ext[4]), hv(ext[5])}, 24));
    }
    static bool set(HANDLE e) { return WaitForSingleObject(e, 0) == WAIT_OBJECT_0; }
};

bool txNotifyPending(const char *device)
{
    CarddrvDeviceState st;
    EXPECT_EQ(0, carddrv_device_state(device, &st));
    return st.txNotifyPending != 0;
}

TEST_F(SimbusTest, ReceiversAreSignalledAndNotifiedOncePerEmptiedQueue)
{
    HANDLE a = node("sxpcie0a.init"), b = node("sxpcie0b.init");
    Events ea, eb;
    ea.hand(a);
    eb.hand(b);
    const uint8_t data[8] = {};
    ASSERT_TRUE(write(a, txFrame(1, data, 0, F_ACK)));
    EXPECT_TRUE(eb.set(eb.rx)) << "receive event of the receiver";
    EXPECT_TRUE(eb.set(eb.ext[1])) << "receive notification of the receiver";
    EXPECT_TRUE(ea.set(ea.rx)) << "the acknowledgement wakes a writer waiting for it";
    EXPECT_FALSE(ea.set(ea.ext[1])) << "an acknowledgement is no received frame";
    EXPECT_TRUE(ea.set(ea.ext[0])) << "transmit notification of the writer";

    // Until b has read its queue empty, more frames wake its reader but notify no more.
    ASSERT_TRUE(write(a, txFrame(2, data, 0)));
    EXPECT_TRUE(eb.set(eb.rx));
    EXPECT_FALSE(eb.set(eb.ext[1]));
    EXPECT_EQ(2u, drain(b).frames.size()); // ends with a read that finds nothing
    ASSERT_TRUE(write(a, txFrame(3, data, 0)));
    EXPECT_TRUE(eb.set(eb.ext[1]));
    // Echoes are notified as received frames.
    drain(a);
    ASSERT_TRUE(write(a, txFrame(4, data, 0, F_ECHO)));
    EXPECT_TRUE(ea.set(ea.ext[1]));

    // The transmit notification is moderated: a frame right after it is told of when the gap
    // ends, not at once (when it went out within the gap); one after the gap at once. Frames 2
    // to 4 may straddle a gap's end on a loaded machine: then one is told of at once and the
    // rest later, so wait until none is held back before the gap of the last one.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ea.ext[0], kSxtestWaitMs)) << "frames 2 to 4";
    EXPECT_TRUE(sxtestWaitUntil([&] { return !txNotifyPending("sxpcie0a.init"); }));
    ea.set(ea.ext[0]);
    Sleep(2);
    auto frameSent = std::chrono::steady_clock::now();
    ASSERT_TRUE(write(a, txFrame(5, data, 0)));
    EXPECT_TRUE(ea.set(ea.ext[0]));
    ASSERT_TRUE(write(a, txFrame(6, data, 0)));
    if (std::chrono::steady_clock::now() - frameSent < std::chrono::microseconds(900)) {
        EXPECT_FALSE(ea.set(ea.ext[0])) << "within the moderation gap";
    }
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ea.ext[0], kSxtestWaitMs)) << "frame 6, at the gap's end";
    Sleep(2);
    ASSERT_TRUE(write(a, txFrame(7, data, 0)));
    EXPECT_TRUE(ea.set(ea.ext[0])) << "after the moderation gap";

    off(a);
    EXPECT_TRUE(ea.set(ea.ext[5])) << "bus on/off event";
}

TEST_F(SimbusTest, TransmitNotificationsHeldWithoutAnEventKeepTheirGap)
{
    // A writer without a transmit event sends within the moderation gap: its notification is
    // held back to the gap's end all the same, so an event handed to it within the gap is set
    // at the gap's end, one handed to it after the gap is not set for frames sent before it,
    // and the next frame after the gap is told of at once.
    HANDLE a = node("sxpcie0a.init");
    node("sxpcie0b.init");
    const uint8_t data[8] = {};
    for (bool inGap : {true, false}) {
        SCOPED_TRACE(inGap ? "event handed in within the gap" : "event handed in after the gap");
        Events ea;
        Sleep(2);
        auto firstSent = std::chrono::steady_clock::now();
        ASSERT_TRUE(write(a, txFrame(1, data, 0)));
        ASSERT_TRUE(write(a, txFrame(2, data, 0)));
        bool quick = std::chrono::steady_clock::now() - firstSent < std::chrono::microseconds(500);
        if (quick) {
            EXPECT_TRUE(txNotifyPending("sxpcie0a.init")) << "frame 2 went out within the gap";
        }
        if (!inGap) {
            EXPECT_TRUE(sxtestWaitUntil([&] { return !txNotifyPending("sxpcie0a.init"); }))
                << "the gap ends with no event and no further frame";
        }
        ea.hand(a);
        quick = std::chrono::steady_clock::now() - firstSent < std::chrono::microseconds(900);
        if (inGap && quick) {
            EXPECT_FALSE(Events::set(ea.ext[0])) << "not before the gap's end";
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ea.ext[0], kSxtestWaitMs)) << "frame 2, at the gap's end";
        }
        if (!inGap) {
            Sleep(2);
            EXPECT_FALSE(Events::set(ea.ext[0])) << "frame 2 was told of to nobody";
        }
        EXPECT_TRUE(sxtestWaitUntil([&] { return !txNotifyPending("sxpcie0a.init"); }));
        Sleep(2);
        ASSERT_TRUE(write(a, txFrame(3, data, 0)));
        EXPECT_TRUE(Events::set(ea.ext[0])) << "frame 3, after the gap, at once";
        ASSERT_TRUE(ioctlWords(a, SET_EXT_NOTIFICATION_EVENT, {0, 0, 0, 0, 0, 0}, 24)); // none for the next round
    }
}

TEST_F(SimbusTest, StatisticsCountWhatTheBusCarried)
{
    HANDLE a = node("sxpcie0a.init"), b = node("sxpcie0b.init");
    const uint8_t data[8] = {};
    struct {
        uint32_t id;
        uint8_t flags;
        int count;
    } mix[] = {{0x10, 0, 3}, {0x11, F_REMOTE, 2}, {0, F_ERROR, 1}, {EXT | 0x12, 0, 4}, {EXT | 0x13, F_REMOTE, 1},
               {0x14, F_FD, 2}};
    for (const auto &m : mix) {
        for (int i = 0; i < m.count; ++i)
            ASSERT_TRUE(write(a, txFrame(m.id, data, 8, m.flags)));
    }
    // Words of the two statistics records: standard data, standard remote, error frames (tag 2);
    // extended data, extended remote, overruns (tag 3).
    for (HANDLE h : {a, b}) {
        drain(h);
        ASSERT_TRUE(ioctl(h, REQUEST_STATISTIC, nullptr, 0));
        Drained d = drain(h);
        ASSERT_EQ(2u, d.stats.size());
        EXPECT_EQ(TAG_STATS1, d.stats[0][0]);
        EXPECT_EQ(5u, get32(&d.stats[0][8]));
        EXPECT_EQ(2u, get32(&d.stats[0][12]));
        EXPECT_EQ(1u, get32(&d.stats[0][16]));
        EXPECT_EQ(TAG_STATS2, d.stats[1][0]);
        EXPECT_EQ(4u, get32(&d.stats[1][8]));
        EXPECT_EQ(1u, get32(&d.stats[1][12]));
        EXPECT_EQ(0u, get32(&d.stats[1][16]));
    }
}
