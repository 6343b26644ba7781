/*
 * Checks the two pure helpers that turn raw driver data into what a channel entry shows: the
 * translation of capability bits and the building of the display name. Neither needs a started
 * library, so the tests call them directly with tables and buffers of their own.
 */
#include "driver_fixture.h"

namespace {

struct CapsRow {
    uint32_t driverCaps;
    uint32_t apiCaps;
};

const CapsRow kCapsRows[] = {
    {0x00000000u, 0x00000000u},
    {0x00000001u, 0x00000010u},
    {0x00000008u, 0x00000002u},
    {0x00000080u, 0x00000001u},
    {0x00008000u, 0x08000000u},
    {0x00010000u, 0x00000004u},
    {0x00020000u, 0x00000008u},
    {0x00040000u, 0x00000040u},
    {0x00080000u, 0x00000080u},
    {0x80000000u, 0x10000000u},
    /* bits 20 to 30 move down four places */
    {0x00100000u, 0x00010000u},
    {0x00800000u, 0x00080000u},
    {0x01000000u, 0x00100000u},
    {0x04000000u, 0x00400000u},
    {0x40000000u, 0x04000000u},
    {0x7FF00000u, 0x07FF0000u},
    /* unnamed bits are dropped */
    {0x00000002u, 0x00000000u},
    {0x00000004u, 0x00000000u},
    {0x00000070u, 0x00000000u},
    {0x00007F00u, 0x00000000u},
    {0xFFFFFFFFu, 0x1FFF00DFu},
    {CARDDRV_DEFAULT_CHANNEL_CAPS, CARDDRV_DEFAULT_CHANNEL_CAPS_API},
};

TEST(ChannelCaps, TranslatesEveryDriverBit)
{
    for (const CapsRow &row : kCapsRows) {
        // Starts non-zero, so a translation to 0 has to be written and not merely left.
        uint32_t api = 0xDEADBEEFu;
        translateChannelCaps(row.driverCaps, &api);
        EXPECT_EQ(row.apiCaps, api) << std::hex << "driver 0x" << row.driverCaps;
    }
}

TEST(ChannelName, FormatsAndCutsAtSizeMinusOne)
{
    char name[CHANNEL_TEXT_SIZE];
    formatChannelName(name, sizeof(name), "SX Dual FD", 3, 1);
    EXPECT_STREQ("SX Dual FD #3 (Channel 1)", name);

    /* 31 characters of card name and large numbers: the text is cut at 63 and terminated. */
    const char *cardName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
    memset(name, 'x', sizeof(name));
    formatChannelName(name, sizeof(name), cardName, -2147483647 - 1, 2147483647);
    // 31 characters of card name, 13 of card number and 21 of channel make 65, so the cut at 63
    // loses the final "7)".
    std::string full = std::string(cardName) + " #-2147483648 (Channel 2147483647)";
    ASSERT_GT(full.size(), 63u);
    EXPECT_EQ(full.substr(0, 63), std::string(name));

    char tiny[4] = {'x', 'x', 'x', 'x'};
    // The stated size is 3 although the array has 4: "SX" and its terminator fit exactly, and the
    // fourth byte shows that nothing is written beyond the size.
    formatChannelName(tiny, 3, "SX", 0, 0);
    EXPECT_STREQ("SX", tiny);
    EXPECT_EQ('x', tiny[3]);
}

} // namespace
