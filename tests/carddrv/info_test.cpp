// Card and channel information replies.
#include "carddrv_fixture.h"

using namespace cdt;

// Asks the default card for its card and channel records and compares fixed offsets with the
// expected values, then changes those records through the control API and reads the changes back
// through the device. Card information is answered on the info device and on channel devices
// alike, channel information only on a channel. The control API changes what the replies say, not
// how many channels can be opened.
TEST_F(CarddrvTest, CardInfoOfTheDefaultCard)
{
    HANDLE info = open("sxpcie0.info");
    // The discovery probe sends no input buffer at all.
    std::vector<uint8_t> out(376, 0xEE);
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(info, GET_CARD_INFO, nullptr, 0, out.data(), 376, &returned, nullptr));
    EXPECT_EQ(376u, returned);
    EXPECT_STREQ(CARDDRV_DEFAULT_CARD_NAME, reinterpret_cast<const char *>(out.data()));
    // Each pair is a byte offset in the record and the 32-bit word expected there.
    struct {
        size_t offset;
        uint32_t value;
    } const fields[] = {
        {64, CARDDRV_DEFAULT_HW_TYPE}, {68, 2},   {72, 3},   {76, 2},  {80, 1},
        {84, 2},                       {88, 5},   {92, 180}, {96, 1},  {100, 0},
        {104, CARDDRV_DEFAULT_CARD_CAPS}, {112, CARDDRV_DEFAULT_CARD_NUMBER}, {116, CARDDRV_DEFAULT_SERIAL},
        {188, 5},                      {192, 51}, {196, 200}, {200, CARDDRV_DEFAULT_MAX_BITRATE},
    };
    for (auto f : fields)
        EXPECT_EQ(f.value, word(out, f.offset)) << "offset " << f.offset;

    // The same record on a channel device, with the record as input and output.
    HANDLE ch = open("sxpcie0b.init");
    std::vector<uint8_t> same(376, 0);
    ASSERT_TRUE(ioctl(ch, GET_CARD_INFO, same).ok);
    // One buffer was filled with 0xEE beforehand and the other with zeros, so equality also shows
    // that the driver writes all 376 bytes.
    EXPECT_EQ(out, same);
}

TEST_F(CarddrvTest, ChannelInfoOfEachChannel)
{
    for (uint32_t c = 0; c < 2; ++c) {
        // Index 0 opens sxpcie0a.2 and index 1 sxpcie0b.2; the word at offset 32 must then repeat
        // the index.
        HANDLE h = open(std::string("sxpcie0") + char('a' + c) + ".2");
        std::vector<uint8_t> rec(320, 0xEE);
        Result r = ioctl(h, GET_CHANNEL_INFO, rec);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(320u, r.returned);
        EXPECT_EQ(c, word(rec, 32));
        EXPECT_EQ(CARDDRV_DEFAULT_CHANNEL_CAPS, word(rec, 52));
        EXPECT_EQ(0u, word(rec, 56));
        EXPECT_EQ(0u, word(rec, 72));
        // The last byte was 0xEE before the call, so a zero here shows that the reply reaches the
        // end of the 320 bytes.
        EXPECT_EQ(0, rec[319]);
    }
    // The information device is no channel.
    HANDLE info = open("sxpcie0.info");
    std::vector<uint8_t> rec(320, 0);
    Result r = ioctl(info, GET_CHANNEL_INFO, rec);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(DWORD(ERROR_INVALID_FUNCTION), r.error);
}

TEST_F(CarddrvTest, InfoDeviceAnswersOnlyCardInfo)
{
    HANDLE info = open("sxpcie0.info");
    std::vector<uint8_t> b(64, 0);
    // Known codes, an unknown one and 0 all get the same error, so a caller cannot tell from it
    // whether a code exists on other devices.
    for (uint32_t code : {ACTIVATE, GET_RX_LEVEL, OPEN_MODE, READ_CLOCK, 0x80002999u, 0u}) {
        Result r = ioctl(info, code, b);
        EXPECT_FALSE(r.ok) << std::hex << code;
        EXPECT_EQ(DWORD(ERROR_INVALID_FUNCTION), r.error) << std::hex << code;
    }
    uint8_t rec[22];
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(info, rec, 22, &n, nullptr));
    EXPECT_FALSE(WriteFile(info, rec, 22, &n, nullptr));
}

TEST_F(CarddrvTest, InfoRepliesShowWhatTestsPutThere)
{
    // An unterminated card name, a huge channel count, odd channel words.
    char name[32];
    std::memset(name, 'N', sizeof name);
    // All 32 bytes are N with no terminator, which is why the reply is compared by length further
    // down and not as a string.
    ASSERT_EQ(0, carddrv_card_set_info(kDrv, 0, 0, name, 32));
    ASSERT_EQ(0, carddrv_card_set_info_u32(kDrv, 0, 68, 0xFFFFFFFFu));
    ASSERT_EQ(0, carddrv_channel_set_info_u32(kDrv, 0, 1, 52, 0x80000000u));
    ASSERT_EQ(0, carddrv_channel_set_info_u32(kDrv, 0, 1, 76, 3));
    // A word at 373 would end at 377, one byte past the 376-byte record; 372 is the last offset
    // that fits.
    EXPECT_EQ(-1, carddrv_card_set_info_u32(kDrv, 0, 373, 1)); // past the record
    EXPECT_EQ(-1, carddrv_channel_set_info_u32(kDrv, 0, 2, 52, 1)); // no such channel
    EXPECT_EQ(-1, carddrv_card_set_info_u32(kDrv, 1, 0, 1));

    HANDLE info = open("sxpcie0.info");
    std::vector<uint8_t> card(376, 0);
    ASSERT_TRUE(ioctl(info, GET_CARD_INFO, card).ok);
    EXPECT_EQ(0, std::memcmp(card.data(), name, 32));
    EXPECT_EQ(0xFFFFFFFFu, word(card, 68));
    HANDLE ch = open("sxpcie0b.3");
    std::vector<uint8_t> chan(320, 0);
    ASSERT_TRUE(ioctl(ch, GET_CHANNEL_INFO, chan).ok);
    EXPECT_EQ(0x80000000u, word(chan, 52));
    EXPECT_EQ(3u, word(chan, 76));
    // The model keeps its two channels.
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), openError("sxpcie0c.init"));
}
