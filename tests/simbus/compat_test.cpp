// Who hears whom: bit timing, CAN FD mode and data phase, and each channel's acceptance filters.
#include "simbus_fixture.h"

using namespace sbt;

namespace {

const uint8_t kData[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::vector<uint32_t> ids(const Drained &d)
{
    std::vector<uint32_t> out;
    for (const Got &g : d.frames)
        out.push_back(g.id);
    return out;
}

} // namespace

class SimbusTwoCards : public SimbusTest {
protected:
    void SetUp() override
    {
        SimbusTest::SetUp();
        CarddrvCardConfig cfg;
        carddrv_card_config_default(&cfg);
        ASSERT_EQ(0, carddrv_card_add(kDrv, 1, &cfg));
    }
};

TEST_F(SimbusTwoCards, AChannelAtAnotherBitrateReceivesNothing)
{
    HANDLE a = node("sxpcie0a.init");
    HANDLE slow = open("sxpcie0b.init");
    ASSERT_TRUE(ioctlWords(slow, SET_CHIP_PARAM, {250000, 13, 2, 1, 1}, 24));
    setMode(slow, 1);
    on(slow);
    // The same bitrate with another split of the bit still hears everything.
    HANDLE same = open("sxpcie1a.init");
    ASSERT_TRUE(ioctlWords(same, SET_CHIP_PARAM, {500000, 15, 4, 4, 1}, 24));
    setMode(same, 1);
    on(same);

    ASSERT_TRUE(write(a, txFrame(0x1, kData, 8)));
    ASSERT_TRUE(write(a, txFrame(0x2, kData, 64, F_FD)));
    EXPECT_TRUE(drain(slow).frames.empty());
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), ids(drain(same)));
    EXPECT_EQ(0u, busState(0).txErrors);

    // Without the node at its own bitrate nobody acknowledges, and the slow one still hears nothing.
    off(same);
    ASSERT_TRUE(write(a, txFrame(0x3, kData, 8)));
    EXPECT_TRUE(drain(slow).frames.empty());
    EXPECT_EQ(128u, busState(0).txErrors);
    EXPECT_EQ(0u, busState(1).framesReceived);
}

TEST_F(SimbusTwoCards, CanFdFramesNeedTheModeAndTheDataPhase)
{
    HANDLE a = node("sxpcie0a.init", 1);
    HANDLE classic = node("sxpcie0b.init", 0);
    HANDLE nonIso = node("sxpcie1a.init", 2);
    HANDLE otherData = open("sxpcie1b.init");
    ASSERT_TRUE(ioctlWords(otherData, SET_CHIP_PARAM_FD, {4000000, 15, 4, 4}, 24));
    setMode(otherData, 1);
    on(otherData);

    ASSERT_TRUE(write(a, txFrame(0x10, kData, 8)));                      // classic
    ASSERT_TRUE(write(a, txFrame(0x11, kData, 64, F_FD)));               // CAN FD, one bitrate
    ASSERT_TRUE(write(a, txFrame(0x12, kData, 64, F_FD, F2_BRS)));       // CAN FD, switched
    EXPECT_EQ((std::vector<uint32_t>{0x10}), ids(drain(classic)));
    EXPECT_EQ((std::vector<uint32_t>{0x10}), ids(drain(nonIso)));
    EXPECT_EQ((std::vector<uint32_t>{0x10, 0x11}), ids(drain(otherData)));
    // Nobody could take the switched frame: it waits, and the sender counts the errors.
    EXPECT_EQ(5u, busState(0).txPending);
    EXPECT_EQ(128u, busState(0).txErrors);

    // Given the same data phase, a node takes it.
    off(otherData);
    ASSERT_TRUE(ioctlWords(otherData, SET_CHIP_PARAM_FD, {2000000, 15, 4, 4}, 24));
    on(otherData);
    Drained d = drain(otherData);
    ASSERT_EQ(1u, d.frames.size());
    EXPECT_EQ(0x12u, d.frames[0].id);
    EXPECT_EQ(F2_BRS, d.frames[0].flags2);
    EXPECT_EQ(0, std::memcmp(kData, d.frames[0].data, 64));
    EXPECT_EQ(0u, busState(0).txPending);
}

TEST_F(SimbusTest, LinModeHearsNoCanFrame)
{
    // LIN is refused by the default open-mode mask; allow it for this channel.
    ASSERT_EQ(0, carddrv_channel_set_open_modes(kDrv, 0, 1, 0xF));
    HANDLE a = node("sxpcie0a.init", 0);
    HANDLE lin = node("sxpcie0b.init", 3);
    ASSERT_EQ(3u, [] { CarddrvChannelState s; carddrv_channel_state(kDrv, 0, 1, &s); return s.openMode; }());
    ASSERT_TRUE(write(a, txFrame(0x10, kData, 8)));
    EXPECT_TRUE(drain(lin).frames.empty());
    EXPECT_EQ(128u, busState(0).txErrors);
}

TEST_F(SimbusTwoCards, EachChannelsAcceptanceFilterApplies)
{
    HANDLE a = node("sxpcie0a.init");
    HANDLE b = node("sxpcie0b.init");
    HANDLE c = node("sxpcie1a.init");
    // Record: mask at 0, code at 4. Standard: ids 0x120..0x12F; extended: 0x123456xx.
    ASSERT_TRUE(ioctlWords(b, SET_ACCEPTANCE, {0x7F0, 0x120}, 8));
    ASSERT_TRUE(ioctlWords(b, SET_ACCEPTANCE, {EXT | 0x1FFFFF00, EXT | 0x12345600}, 8));
    const uint32_t sent[] = {0x120, 0x12F, 0x130, 0x020, EXT | 0x12345600, EXT | 0x123456FF, EXT | 0x12345700,
                             EXT | 0x120};
    for (uint32_t id : sent)
        ASSERT_TRUE(write(a, txFrame(id, kData, 8, F_ACK)));
    ASSERT_TRUE(write(a, txFrame(0, kData, 0, F_ERROR)));
    Drained got = drain(b);
    ASSERT_EQ((std::vector<uint32_t>{0x120, 0x12F, EXT | 0x12345600, EXT | 0x123456FF, 0}), ids(got));
    EXPECT_EQ(F_ERROR, got.frames.back().flags) << "error frames pass every filter";
    EXPECT_EQ(9u, drain(c).frames.size()) << "another channel's filter is its own";
    EXPECT_EQ(8u, drain(a).frames.size()) << "a filtered frame is acknowledged all the same";

    ASSERT_TRUE(ioctl(b, RESET_ACC_STD, nullptr, 0));
    ASSERT_TRUE(write(a, txFrame(0x130, kData, 8)));
    ASSERT_TRUE(write(a, txFrame(EXT | 0x1, kData, 8)));
    EXPECT_EQ((std::vector<uint32_t>{0x130}), ids(drain(b))) << "the extended filter stays";
}

TEST_F(SimbusTest, IdentifiersAndLengthsGoOutAsTheControllerSendsThem)
{
    HANDLE a = node("sxpcie0a.init"), b = node("sxpcie0b.init");
    // Bits above 11 (standard) or 29 (extended) do not exist on the wire; a DLC has 4 bits.
    ASSERT_TRUE(write(a, txFrame(0x1234, kData, 8)));
    ASSERT_TRUE(write(a, txFrame(0xFFFFFFFFu, kData, 8)));
    ASSERT_TRUE(write(a, txFrame(0x10, kData, 0x1F)));
    ASSERT_TRUE(write(a, txFrame(0x11, kData, 8, F_REMOTE)));
    Drained d = drain(b);
    ASSERT_EQ(4u, d.frames.size());
    EXPECT_EQ(0x234u, d.frames[0].id);
    EXPECT_EQ(0x9FFFFFFFu, d.frames[1].id);
    EXPECT_EQ(0x0F, d.frames[2].length);
    EXPECT_EQ(F_REMOTE, d.frames[3].flags);
    EXPECT_EQ(8, d.frames[3].length);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(0, d.frames[3].data[k]) << "a remote frame carries no data";
}
