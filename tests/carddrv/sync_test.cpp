// Sync groups: cards of one group on one time base, so that a clock offset carries over between
// them and not to a card outside; and what their second card information records say of it.
#include "carddrv_fixture.h"
#include "carddrv_sync.h"

using namespace cdt;

namespace {

constexpr uint32_t GET_CARD_INFO_2 = 0x80002810u;

uint32_t readClock(HANDLE h)
{
    std::vector<uint8_t> b(44, 0);
    EXPECT_TRUE(ioctl(h, READ_CLOCK, b).ok);
    return word(b, 0);
}

std::vector<uint8_t> cardInfo2(HANDLE h)
{
    std::vector<uint8_t> b(128, 0xEE);
    EXPECT_TRUE(ioctl(h, GET_CARD_INFO_2, b).ok);
    return b;
}

uint64_t word64(const std::vector<uint8_t> &b, size_t offset)
{
    return uint64_t(word(b, offset)) | uint64_t(word(b, offset + 4)) << 32;
}

void copyOffset(HANDLE from, HANDLE to)
{
    std::vector<uint8_t> offset(8, 0);
    ASSERT_TRUE(ioctl(from, GET_CLOCK_OFFSET, offset).ok);
    ASSERT_TRUE(ioctl(to, SET_CLOCK_OFFSET, offset).ok);
}

} // namespace

// Slots 1 and 2 join slot 0's driver; every clock is frozen so that only the tests move time.
class SyncTest : public CarddrvTest {
protected:
    void SetUp() override
    {
        CarddrvTest::SetUp();
        for (uint32_t slot = 1; slot <= 2; ++slot) {
            CarddrvCardConfig cfg;
            carddrv_card_config_default(&cfg);
            cfg.serial = 10001 + slot;
            ASSERT_EQ(0, carddrv_card_add(kDrv, slot, &cfg));
        }
        for (uint32_t slot = 0; slot <= 2; ++slot) {
            ASSERT_EQ(0, carddrv_clock_freeze(kDrv, slot, 1));
            ASSERT_EQ(0, carddrv_clock_set(kDrv, slot, 1000 * (slot + 1)));
        }
    }
};

TEST_F(SyncTest, CardsOfAGroupReadOneClock)
{
    ASSERT_EQ(0, carddrv_card_set_sync_group(kDrv, 0, 5));
    EXPECT_EQ(1000u, carddrv_clock_get(kDrv, 0)); // the first member keeps its time
    ASSERT_EQ(0, carddrv_card_set_sync_group(kDrv, 1, 5));
    EXPECT_EQ(1000u, carddrv_clock_get(kDrv, 1)); // a joining card takes the group's
    EXPECT_EQ(5u, carddrv_card_sync_group(kDrv, 1));

    // Whichever member is moved, all move; the card outside keeps its own time.
    ASSERT_EQ(0, carddrv_clock_advance(kDrv, 1, 250));
    EXPECT_EQ(1250u, carddrv_clock_get(kDrv, 0));
    ASSERT_EQ(0, carddrv_clock_set(kDrv, 0, 7000));
    EXPECT_EQ(7000u, carddrv_clock_get(kDrv, 1));
    EXPECT_EQ(3000u, carddrv_clock_get(kDrv, 2));

    // Running again, they stay in step (one shared base, not two that drift apart).
    ASSERT_EQ(0, carddrv_clock_freeze(kDrv, 0, 0));
    Sleep(2);
    ASSERT_EQ(0, carddrv_clock_freeze(kDrv, 1, 1));
    uint64_t t = carddrv_clock_get(kDrv, 0);
    EXPECT_GE(t, 7200u);
    EXPECT_EQ(t, carddrv_clock_get(kDrv, 1));
    EXPECT_EQ(3000u, carddrv_clock_get(kDrv, 2));

    // Out of the group, a card runs on alone from where it was.
    ASSERT_EQ(0, carddrv_card_set_sync_group(kDrv, 1, 0));
    ASSERT_EQ(0, carddrv_clock_advance(kDrv, 0, 10));
    EXPECT_EQ(t + 10, carddrv_clock_get(kDrv, 0));
    EXPECT_EQ(t, carddrv_clock_get(kDrv, 1));

    EXPECT_EQ(-1, carddrv_card_set_sync_group(kDrv, 9, 5));
    EXPECT_EQ(-1, carddrv_card_set_identity("nodrv", 0, 1));
    EXPECT_EQ(0u, carddrv_card_sync_group(kDrv, 9));
}

TEST_F(SyncTest, SecondCardInfoRecordTellsIdentityAndGroup)
{
    ASSERT_EQ(0, carddrv_card_set_identity(kDrv, 1, 0x1122334455667788ull));
    ASSERT_EQ(0, carddrv_card_set_sync_group(kDrv, 1, 0x2A));
    for (const char *dev : {"sxpcie1a.init", "sxpcie1b.init"}) {
        std::vector<uint8_t> info = cardInfo2(open(dev));
        EXPECT_EQ(0x1122334455667788ull, word64(info, CARDDRV_CARD_INFO2_IDENTITY)) << dev;
        EXPECT_EQ(1u, word(info, CARDDRV_CARD_INFO2_SYNC_MEMBER)) << dev;
        EXPECT_EQ(0x2Au, word(info, CARDDRV_CARD_INFO2_SYNC_GROUP)) << dev;
    }
    // Other cards are not touched; leaving the group clears both words.
    std::vector<uint8_t> other = cardInfo2(open("sxpcie0a.init"));
    EXPECT_EQ(0u, word64(other, 0));
    EXPECT_EQ(0u, word(other, CARDDRV_CARD_INFO2_SYNC_MEMBER));
    ASSERT_EQ(0, carddrv_card_set_sync_group(kDrv, 1, 0));
    std::vector<uint8_t> left = cardInfo2(handles[0]);
    EXPECT_EQ(0u, word(left, CARDDRV_CARD_INFO2_SYNC_MEMBER));
    EXPECT_EQ(0u, word(left, CARDDRV_CARD_INFO2_SYNC_GROUP));
    EXPECT_EQ(0x1122334455667788ull, word64(left, 0));
}

// The clock offset of a channel, copied to a channel of a synced card, gives the same time; to a
// card of its own time base it does not; the stamps of a frame received at one moment agree.
TEST_F(SyncTest, CopiedOffsetAlignsOnlyWithinOneTimeBase)
{
    ASSERT_EQ(0, carddrv_card_set_sync_group(kDrv, 0, 5));
    ASSERT_EQ(0, carddrv_card_set_sync_group(kDrv, 1, 5));
    HANDLE a = open("sxpcie0a.init"), b = open("sxpcie1a.init"), c = open("sxpcie2a.init");
    HANDLE sender = open("sxpcie2b.init");
    ASSERT_TRUE(ioctl(a, RESET_CLOCK, nullptr, 0).ok);
    ASSERT_EQ(0, carddrv_clock_advance(kDrv, 0, 40));
    copyOffset(a, b);
    copyOffset(a, c);
    EXPECT_EQ(40u, readClock(a));
    EXPECT_EQ(40u, readClock(b));
    EXPECT_NE(40u, readClock(c)); // slot 2's clock stands at 3000, a's base lies on slot 0's

    for (HANDLE h : {a, b, c, sender})
        ASSERT_TRUE(ioctl(h, ACTIVATE, nullptr, 0).ok);
    std::vector<uint8_t> frame = record(10, 0x123);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(sender, frame.data(), 22, &put, nullptr));
    ASSERT_EQ(22u, put);
    uint32_t stamp[3];
    HANDLE rx[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> r(22, 0);
        DWORD got = 0;
        do {
            ASSERT_TRUE(ReadFile(rx[i], r.data(), 22, &got, nullptr));
            ASSERT_EQ(22u, got);
        } while (r[0] != 1);
        stamp[i] = word(r, 4);
    }
    EXPECT_EQ(40u, stamp[0]);
    EXPECT_EQ(stamp[0], stamp[1]);
    EXPECT_NE(stamp[0], stamp[2]);
}
