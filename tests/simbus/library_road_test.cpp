// The bus through the library's exports: two handles on the default card's two channels.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "carddrv.h"
#include "common/debug_text.h"
#include "sxlinkw2.h"
#include "sxplat.h"

namespace {

struct Frame {
    uint32_t id, dlc, flags;
    uint8_t data[64];
};

// Classic and CAN FD frames, standard and extended, with and without the data phase.
Frame frameNumber(uint32_t from, uint32_t i)
{
    static const uint32_t kFd[] = {0, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    Frame f{};
    switch (i % 4) {
    case 0: f = {(from << 10) | (i & 0x3FF), i % 9, canMSG_STD, {}}; break;
    case 1: f = {(from << 20) | i, 8, canMSG_EXT, {}}; break;
    case 2: f = {(from << 10) | (i & 0x3FF), kFd[i % 10], canMSG_STD | canMSG_FD, {}}; break;
    default: f = {(from << 20) | i, 64, canMSG_EXT | canMSG_FD | canMSG_FD_FLAG, {}}; break;
    }
    for (uint32_t k = 0; k < f.dlc; ++k)
        f.data[k] = uint8_t(i * 13 + k + from * 101);
    return f;
}

// The sink's frame trace lines, in their order; the notification threads' lines come and go
// with their own timing and are left out.
std::vector<std::string> frameLines()
{
    std::vector<std::string> lines;
    std::istringstream in(debugText());
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("Tx message ", 0) == 0 || l.rfind("Rx message ", 0) == 0)
            lines.push_back(l);
    }
    return lines;
}

constexpr uint32_t kKindFlags = canMSG_STD | canMSG_EXT | canMSG_FD | canMSG_FD_FLAG | canMSG_REMOTE;

} // namespace

class SimbusLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        canifUnloadLibrary();
        carddrv_install_default();
        uint32_t count = 0;
        ASSERT_EQ(canOK, canifEnumHardwareEx(&count));
        ASSERT_GE(count, 2u);
        for (int c = 0; c < 2; ++c) {
            h[c] = canifOpenInternal(c, uint32_t(c), 0, canOPEN_FD);
            ASSERT_GE(h[c], 0);
            ASSERT_EQ(canOK, canifSetBusParams(h[c], 500000, 13, 2, 1, 1, 0));
            ASSERT_EQ(canOK, canifSetBusParamsFd(h[c], 2000000, 15, 4, 4));
            ASSERT_EQ(canOK, canifBusOn(h[c]));
        }
    }
    void TearDown() override
    {
        canifUnloadLibrary();
        EXPECT_EQ(0u, carddrv_open_devices());
        carddrv_install_default();
    }
    uint32_t status(int c)
    {
        uint32_t s = 0;
        EXPECT_EQ(canOK, canifReadStatus(h[c], &s));
        return s;
    }
    int32_t h[2] = {-1, -1};
};

TEST_F(SimbusLibraryTest, TwoChannelsExchangeTrafficAtFullSpeedWithNothingLostOrReordered)
{
    // Both write in turns without reading: each handle's writes also drain what it received
    // into its ring, so both directions queue up, well within the ring of 20480 frames.
    const uint32_t kEach = 6000;
    for (uint32_t i = 0; i < kEach; ++i) {
        for (uint32_t c = 0; c < 2; ++c) {
            Frame f = frameNumber(c, i);
            ASSERT_EQ(canOK, canifWrite(h[c], f.id, f.data, f.dlc, f.flags)) << c << " " << i;
        }
    }
    for (uint32_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        uint32_t lastTime = 0;
        for (uint32_t i = 0; i < kEach; ++i) {
            Frame want = frameNumber(1 - c, i);
            Frame got{};
            uint32_t time = 0;
            ASSERT_EQ(canOK, canifRead(h[c], &got.id, got.data, &got.dlc, &got.flags, &time)) << "frame " << i;
            ASSERT_EQ(want.id, got.id) << "frame " << i;
            ASSERT_EQ(want.dlc, got.dlc) << "frame " << i;
            ASSERT_EQ(want.flags, got.flags & kKindFlags) << "frame " << i;
            ASSERT_EQ(0u, got.flags & (canMSG_HW_OVERRUN | canMSG_SW_OVERRUN)) << "frame " << i;
            ASSERT_EQ(0, std::memcmp(want.data, got.data, want.dlc)) << "frame " << i;
            ASSERT_GE(time, lastTime);
            lastTime = time;
        }
        uint32_t id = 0;
        EXPECT_EQ(canERR_NO_MESSAGE, canifRead(h[c], &id, nullptr, nullptr, nullptr, nullptr)) << "nothing more";
        EXPECT_EQ(canOK, canifWriteSync(h[c], 0)) << "every frame acknowledged";
        EXPECT_EQ(canSTAT_ERROR_ACTIVE, status(int(c)));
        uint32_t tx = 9, rx = 9, overruns = 9;
        ASSERT_EQ(canOK, canifReadErrorCounters(h[c], &tx, &rx, &overruns));
        EXPECT_EQ(0u, tx + rx + overruns);
    }
}

TEST_F(SimbusLibraryTest, ALoneSenderGoesErrorPassiveAndRecovers)
{
    ASSERT_EQ(canOK, canifBusOff(h[1]));
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(canOK, canifWrite(h[0], 0x123, data, 8, canMSG_STD));
    EXPECT_EQ(canERR_TIMED_OUT, canifWriteSync(h[0], 20)) << "nobody acknowledges";
    EXPECT_EQ(canSTAT_ERROR_PASSIVE | canSTAT_TX_ERR | canSTAT_TX_PENDING, status(0));
    uint32_t tx = 0, rx = 9, overruns = 9;
    ASSERT_EQ(canOK, canifReadErrorCounters(h[0], &tx, &rx, &overruns));
    EXPECT_EQ(128u, tx);
    EXPECT_EQ(0u, rx);

    // A second handle on the same channel learns the controller's state when it goes on bus.
    int32_t again = canifOpenInternal(0, 3, 0, canOPEN_FD);
    ASSERT_GE(again, 0);
    ASSERT_EQ(canOK, canifBusOn(again));
    uint32_t s = 0;
    ASSERT_EQ(canOK, canifReadStatus(again, &s));
    EXPECT_EQ(canSTAT_ERROR_PASSIVE | canSTAT_TX_ERR, s);
    ASSERT_EQ(canOK, canifReadErrorCounters(again, &tx, nullptr, nullptr));
    EXPECT_EQ(128u, tx);
    ASSERT_EQ(canOK, canifClose(again));

    // The other node joins: the frame that waited goes out, and the counter counts one off.
    ASSERT_EQ(canOK, canifBusOn(h[1]));
    EXPECT_EQ(canOK, canifWriteSync(h[0], 1000));
    uint32_t id = 0, dlc = 0, flags = 0, time = 0;
    uint8_t got[8] = {};
    ASSERT_EQ(canOK, canifReadWait(h[1], &id, got, &dlc, &flags, &time, 1000));
    EXPECT_EQ(0x123u, id);
    EXPECT_EQ(0, std::memcmp(data, got, 8));
    EXPECT_EQ(canSTAT_ERROR_WARNING | canSTAT_TX_ERR, status(0));
    ASSERT_EQ(canOK, canifReadErrorCounters(h[0], &tx, nullptr, nullptr));
    EXPECT_EQ(127u, tx);

    // Off bus and on again: a fresh start.
    ASSERT_EQ(canOK, canifBusOff(h[0]));
    ASSERT_EQ(canOK, canifBusOn(h[0]));
    EXPECT_EQ(canSTAT_ERROR_ACTIVE, status(0));
    ASSERT_EQ(canOK, canifRequestChipStatus(h[0]));
    EXPECT_EQ(canSTAT_ERROR_ACTIVE, status(0)) << "the driver's own answer agrees";
    ASSERT_EQ(canOK, canifReadErrorCounters(h[0], &tx, nullptr, nullptr));
    EXPECT_EQ(0u, tx);
}

TEST_F(SimbusLibraryTest, AChannelAtAnotherBitrateReceivesNothing)
{
    ASSERT_EQ(canOK, canifSetBusParams(h[1], 250000, 13, 2, 1, 1, 0));
    const uint8_t data[2] = {0xAB, 0xCD};
    ASSERT_EQ(canOK, canifWrite(h[0], 0x42, data, 2, canMSG_STD));
    uint32_t id = 0;
    EXPECT_EQ(canERR_NO_MESSAGE, canifReadWait(h[1], &id, nullptr, nullptr, nullptr, nullptr, 20));
    EXPECT_EQ(canSTAT_ERROR_PASSIVE, status(0) & 0xF);

    // A bitrate no whole prescaler gives is refused, and the channel keeps what it ran.
    EXPECT_NE(canOK, canifSetBusParams(h[1], 500001, 13, 2, 1, 1, 0));
    CarddrvChannelState st;
    ASSERT_EQ(0, carddrv_channel_state(CARDDRV_DEFAULT_DRIVER, 0, 1, &st));
    EXPECT_EQ(250000u, st.bitrate);

    // Back at the bitrate of the bus, the frame that waited arrives.
    ASSERT_EQ(canOK, canifSetBusParams(h[1], 500000, 13, 2, 1, 1, 0));
    EXPECT_EQ(canOK, canifReadWait(h[1], &id, nullptr, nullptr, nullptr, nullptr, 1000));
    EXPECT_EQ(0x42u, id);
}

TEST_F(SimbusLibraryTest, AnIdentifierGoesOutInTheWidthOfTheKindAsked)
{
    // Bits above a kind's width (11 or 29) are dropped, so the receiver hears the kind the
    // sender asked for: bit 31 of a standard identifier does not make it extended.
    struct Case {
        uint32_t id, flags, wantId, wantKind;
    };
    const Case kCases[] = {
        {0x123, canMSG_STD, 0x123, canMSG_STD},
        {0x80000123, canMSG_STD, 0x123, canMSG_STD},
        {0x800, canMSG_STD, 0x000, canMSG_STD},
        {0xFFFFFFFF, canMSG_STD, 0x7FF, canMSG_STD},
        {0x80000456, 0, 0x456, canMSG_STD}, // no kind given: standard on this handle
        {0x80000123, canMSG_STD | canMSG_FD, 0x123, canMSG_STD},
        {0x1FFFFFFF, canMSG_EXT, 0x1FFFFFFF, canMSG_EXT},
        {0x80000123, canMSG_EXT, 0x123, canMSG_EXT},
        {0xE0000001, canMSG_EXT, 0x1, canMSG_EXT},
        {0x20000000, canMSG_EXT, 0x0, canMSG_EXT},
        {0xFFFFFFFF, canMSG_EXT | canMSG_FD, 0x1FFFFFFF, canMSG_EXT},
    };
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const Case &c : kCases) {
        ASSERT_EQ(canOK, canifWrite(h[0], c.id, data, 8, c.flags)) << std::hex << c.id;
        uint32_t id = 0xDEAD, dlc = 0, flags = 0;
        ASSERT_EQ(canOK, canifReadWait(h[1], &id, nullptr, &dlc, &flags, nullptr, 1000)) << std::hex << c.id;
        EXPECT_EQ(c.wantId, id) << std::hex << c.id << " flags " << c.flags;
        EXPECT_EQ(c.wantKind, flags & (canMSG_STD | canMSG_EXT)) << std::hex << c.id << " flags " << c.flags;
        EXPECT_EQ(c.flags & canMSG_FD, flags & canMSG_FD) << std::hex << c.id;
    }
    uint32_t id = 0;
    EXPECT_EQ(canERR_NO_MESSAGE, canifRead(h[1], &id, nullptr, nullptr, nullptr, nullptr)) << "one frame a case";
}

// Each frame record read is traced, delivered or not: the writer's line for its frame, then the
// acknowledgement it drains, then the frame where it arrives. A CAN FD frame is traced only
// where it is read.
TEST_F(SimbusLibraryTest, AFramesTraceLinesComeInTheOrderOfItsRoad)
{
    const uint8_t data[12] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xa9, 0xba, 0xcb};
    struct Case {
        uint32_t id, dlc, flags;
        std::vector<std::string> lines;
    } cases[] = {
        {0x123, 8, canMSG_STD,
         {"Tx message 00000123 L=08 F=40 F2=00 [10 21 32 43 54 65 76 87]",
          "Rx message 00000123 L=08 F=0040 [10 21 32 43 54 65 76 87]",
          "Rx message 00000123 L=08 F=0000 [10 21 32 43 54 65 76 87]"}},
        {0x1ABCDEF, 3, canMSG_EXT,
         {"Tx message 81abcdef L=03 F=40 F2=00 [10 21 32 00 00 00 00 00]",
          "Rx message 81abcdef L=03 F=0040 [10 21 32 00 00 00 00 00]",
          "Rx message 81abcdef L=03 F=0000 [10 21 32 00 00 00 00 00]"}},
        {0x42, 12, canMSG_STD | canMSG_FD,
         {"Rx message 00000042 L=0c F=0060 [10 21 32 43 54 65 76 87]",
          "Rx message 00000042 L=0c F=0020 [10 21 32 43 54 65 76 87]"}},
    };
    for (const Case &c : cases) {
        sxplat_debug_clear();
        ASSERT_EQ(canOK, canifWrite(h[0], c.id, data, c.dlc, c.flags));
        uint32_t id = 0, dlc = 0, flags = 0, time = 0;
        uint8_t msg[64];
        ASSERT_EQ(canOK, canifRead(h[1], &id, msg, &dlc, &flags, &time));
        EXPECT_EQ(c.id, id);
        EXPECT_EQ(c.lines, frameLines()) << std::hex << c.id;
    }
}
