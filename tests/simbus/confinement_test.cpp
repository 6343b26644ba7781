// Fault confinement: a frame nobody acknowledges, the error counters and chip states it brings,
// and the way back.
#include "simbus_fixture.h"

using namespace sbt;

namespace {

const uint8_t kData[8] = {0xA5, 0x5A, 1, 2, 3, 4, 5, 6};

std::vector<uint8_t> chip(uint8_t state, uint8_t tx, uint8_t rx) { return {state, tx, rx}; }

// The chip-state record the device sends when asked.
std::vector<uint8_t> askChipState(HANDLE h)
{
    drain(h);
    EXPECT_TRUE(ioctl(h, REQUEST_CHIP_STATE, nullptr, 0));
    Drained d = drain(h);
    EXPECT_EQ(1u, d.chipStates.size());
    return d.chipStates.empty() ? std::vector<uint8_t>{} : d.chipStates[0];
}

} // namespace

TEST_F(SimbusTest, ALoneSenderGoesErrorPassiveAndStaysThere)
{
    HANDLE a = node("sxpcie0a.init");
    ASSERT_TRUE(write(a, txFrame(0x100, kData, 8, F_ACK))) << "the queue takes it";
    Drained d = drain(a);
    EXPECT_TRUE(d.frames.empty()) << "no acknowledgement";
    // Retransmitted at once, 8 counted per attempt: warning at 96, passive at 128.
    ASSERT_EQ(2u, d.chipStates.size());
    EXPECT_EQ(chip(4, 96, 0), d.chipStates[0]);
    EXPECT_EQ(chip(2, 128, 0), d.chipStates[1]);
    CarddrvBusState s = busState(0);
    EXPECT_EQ(2u, s.chipState);
    EXPECT_EQ(128u, s.txErrors);
    EXPECT_EQ(16u, s.ackErrors);
    EXPECT_EQ(1u, s.txPending);
    EXPECT_EQ(chip(2, 128, 0), askChipState(a));

    // Error passive: an acknowledgement error no longer counts; later frames queue behind.
    for (uint32_t id = 0x101; id <= 0x103; ++id)
        ASSERT_TRUE(write(a, txFrame(id, kData, 8, F_ACK)));
    d = drain(a);
    EXPECT_TRUE(d.frames.empty());
    EXPECT_TRUE(d.chipStates.empty());
    s = busState(0);
    EXPECT_EQ(128u, s.txErrors);
    EXPECT_EQ(19u, s.ackErrors);
    EXPECT_EQ(4u, s.txPending);
    EXPECT_EQ(0u, s.framesSent);
}

TEST_F(SimbusTest, ADeviceJoiningAChannelOnBusIsToldItsState)
{
    HANDLE a = node("sxpcie0a.init");
    ASSERT_TRUE(write(a, txFrame(0x100, kData, 8)));
    HANDLE a2 = node("sxpcie0a.2");
    EXPECT_EQ(std::vector<std::vector<uint8_t>>{chip(2, 128, 0)}, drain(a2).chipStates)
        << "the controller is error passive, whatever its new opener assumes";
    // A channel error active with no errors says nothing to the devices that join it.
    off(a);
    off(a2);
    on(a);
    HANDLE b = node("sxpcie0b.init");
    on(a2);
    EXPECT_TRUE(drain(a2).chipStates.empty());
    EXPECT_TRUE(drain(b).chipStates.empty());
}

TEST_F(SimbusTest, ANodeThatJoinsTakesTheWaitingFramesAndTheSenderRecovers)
{
    HANDLE a = node("sxpcie0a.init");
    for (uint32_t i = 0; i < 40; ++i)
        ASSERT_TRUE(write(a, txFrame(0x200 + i, kData, 8, F_ACK)));
    drain(a);
    HANDLE b = node("sxpcie0b.init");
    Drained got = drain(b);
    ASSERT_EQ(40u, got.frames.size());
    for (uint32_t i = 0; i < 40; ++i)
        EXPECT_EQ(0x200 + i, got.frames[i].id);
    Drained back = drain(a);
    EXPECT_EQ(40u, back.frames.size());
    // Each frame sent counts one off: passive ends below 128, warning below 96.
    ASSERT_EQ(2u, back.chipStates.size());
    EXPECT_EQ(chip(4, 127, 0), back.chipStates[0]);
    EXPECT_EQ(chip(8, 95, 0), back.chipStates[1]);
    EXPECT_EQ(88u, busState(0).txErrors);
    EXPECT_EQ(0u, busState(0).txPending);
}

TEST_F(SimbusTest, OffBusAndOnAgainResetsTheCountersAndDropsWhatWaited)
{
    HANDLE a = node("sxpcie0a.init");
    ASSERT_TRUE(write(a, txFrame(0x300, kData, 8, F_ACK)));
    off(a);
    CarddrvBusState s = busState(0);
    EXPECT_EQ(1u, s.chipState);
    EXPECT_EQ(0u, s.txPending) << "a controller leaving the bus abandons its transmissions";
    on(a);
    EXPECT_EQ(chip(8, 0, 0), askChipState(a));
    HANDLE b = node("sxpcie0b.init");
    EXPECT_TRUE(drain(b).frames.empty());
    ASSERT_TRUE(write(a, txFrame(0x301, kData, 8)));
    EXPECT_EQ(0x301u, drain(b).frames.at(0).id);

    // A channel off bus answers bus off with its counters as they stand.
    off(a);
    EXPECT_EQ(chip(1, 0, 0), askChipState(a));
}

TEST_F(SimbusTest, ErrorFramesAndDelayCommandsNeedNoOtherNode)
{
    HANDLE a = node("sxpcie0a.init");
    ASSERT_TRUE(write(a, txFrame(0, kData, 0, F_ERROR | F_ACK)));
    std::vector<uint8_t> delay(22, 0);
    delay[0] = TAG_DELAY;
    put32(&delay[8], 0xFFFFFFFFu);
    delay[12] = F_ACK;
    delay[13] = 4;
    put32(&delay[14], 500);
    ASSERT_TRUE(write(a, delay));
    Drained d = drain(a);
    ASSERT_EQ(2u, d.frames.size());
    EXPECT_EQ(F_ERROR | F_ACK, d.frames[0].flags);
    EXPECT_EQ(0xFFFFFFFFu, d.frames[1].id);
    EXPECT_EQ(F_ACK, d.frames[1].flags);
    EXPECT_TRUE(d.chipStates.empty());
    EXPECT_EQ(0u, busState(0).txErrors);
}

TEST_F(SimbusTest, AChannelOnNoBusIsAlone)
{
    ASSERT_EQ(0, carddrv_channel_set_bus(kDrv, 0, 0, 0));
    HANDLE a = node("sxpcie0a.init"), b = node("sxpcie0b.init");
    ASSERT_TRUE(write(a, txFrame(0x10, kData, 8)));
    EXPECT_TRUE(drain(b).frames.empty());
    EXPECT_EQ(128u, busState(0).txErrors);
    // Wired back, the waiting frame goes out.
    ASSERT_EQ(0, carddrv_channel_set_bus(kDrv, 0, 0, CARDDRV_BUS_DEFAULT));
    EXPECT_EQ(0x10u, drain(b).frames.at(0).id);
    EXPECT_EQ(-1, carddrv_channel_set_bus(kDrv, 0, 5, 1));
    EXPECT_EQ(-1, carddrv_channel_bus_state(kDrv, 0, 0, nullptr));
}
