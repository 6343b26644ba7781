// More senders than the default card has channels: a second card of three channels on the same
// bus, each sender with its own clock deviation, all heard by one analyzer.
#include "capture_fixture.h"

#include <map>

using namespace act;

// Sends the same nine frames twice, first with nominal clocks and then with each sender's
// deviation, and compares the spans one analyzer measured per identifier. The fixture's own sender
// stays silent, so every captured frame comes from the second card.
TEST_F(BusCapture, ThreeSendersOnASecondCardWithTheirOwnClocks)
{
    CarddrvCardConfig cfg;
    carddrv_card_config_default(&cfg);
    cfg.channelCount = 3;
    cfg.serial = 10002;
    ASSERT_EQ(0, carddrv_card_add(kDrv, 1, &cfg));
    const int32_t ppm[3] = {-300, 0, 500};
    const uint32_t ids[3] = {0x101, 0x1ABCDEF, 0x303};
    HANDLE senders[3];
    for (uint32_t c = 0; c < 3; ++c) {
        senders[c] = node("sxpcie1" + std::string(1, char('a' + c)) + ".init");
        CarddrvBusState bs;
        ASSERT_EQ(0, carddrv_channel_bus_state(kDrv, 1, c, &bs));
        EXPECT_EQ(uint32_t(CARDDRV_BUS_DEFAULT), bs.bus) << "a new card joins the default bus";
    }
    startSampleTrigger();

    // The payload depends only on the sender and the byte index, so both rounds carry the same
    // bits and stuffing, and a span can change only through the clock. All nine frames wait in the
    // FIFO for one drain.
    auto round = [&](bool skewed) {
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_EQ(0, carddrv_channel_set_clock_ppm(kDrv, 1, c, skewed ? ppm[c] : 0));
        for (int k = 0; k < 3; ++k) {
            for (uint32_t c = 0; c < 3; ++c) {
                Sent f{ids[c], ids[c] > 0x7FF, false, true, true, 32, {}};
                for (int i = 0; i < 32; ++i)
                    f.data[i] = uint8_t(c * 50 + i);
                sendFrame(senders[c], f);
            }
        }
        std::map<uint32_t, std::vector<uint64_t>> spans;
        for (const Heard &h : decode(drain(rx))) {
            EXPECT_TRUE(h.done);
            spans[h.id].push_back(frameSpan(h));
        }
        return spans;
    };
    // The nominal round is complete, drained included, before the second call changes the clocks.
    std::map<uint32_t, std::vector<uint64_t>> nominal = round(false), skewed = round(true);
    ASSERT_EQ(3u, skewed.size()) << "one analyzer heard every sender";
    for (uint32_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(ppm[c]);
        ASSERT_EQ(3u, skewed[ids[c]].size());
        ASSERT_EQ(3u, nominal[ids[c]].size());
        // One bit at 500 kbit/s is 1,280 samples here, so 100 such bits make 128,000 and 500 ppm
        // adds 64, well beyond the two samples allowed for rounding.
        for (size_t k = 0; k < 3; ++k) {
            double base = double(nominal[ids[c]][k]);
            EXPECT_NEAR(base * (1 + ppm[c] * 1e-6), double(skewed[ids[c]][k]), 2.0);
        }
    }
    // Two rounds of three frames from three senders; draining does not lower this count.
    EXPECT_EQ(18u, analyzerState(1).framesCaptured);
}

#include "sxlinkw2.h"

// The library finds such a card once the registry lists room for it, as an installer would.
TEST(AnalyzerCardInstall, TheLibraryEnumeratesTheSecondCardsChannels)
{
    // No fixture stands behind this test, so it unloads the library itself before replacing the
    // driver beneath it, here and at the end.
    canifUnloadLibrary();
    carddrv_install_default();
    CarddrvCardConfig cfg;
    carddrv_card_config_default(&cfg);
    cfg.channelCount = 3;
    ASSERT_EQ(0, carddrv_card_add(CARDDRV_DEFAULT_DRIVER, 1, &cfg));
    ASSERT_EQ(0, carddrv_reg_set_dword(CARDDRV_DEFAULT_DRIVER, "MaxCards", 2));
    uint32_t count = 0;
    ASSERT_EQ(canOK, canifEnumHardwareEx(&count));
    // Two channels of the default card and three of the added one.
    EXPECT_EQ(5u, count);
    canifUnloadLibrary();
    carddrv_install_default();
}
