/* The simulated card's side of the pass-through requests, asked directly on the handle's device:
 * what it refuses that the library never sends, and the refusals of its control API. */
#include "ioctl_fixture.h"

namespace {

// The tests skip the library and send their requests on rec->fileHandle, the device handle the
// fixture's open channel holds. SetUp and TearDown forward to IoctlFixture, so every test begins
// with its own set-up.
class CarddrvPassthroughTest : public ::testing::Test, public IoctlFixture {
protected:
    void SetUp() override { setUp(); }
    void TearDown() override { tearDown(); }

    /* 0, or the system error the request failed with. */
    DWORD request(uint32_t code, void *in, uint32_t inLen, void *out, uint32_t outLen, DWORD *returned = nullptr)
    {
        // DeviceIoControl needs somewhere to put the byte count when no OVERLAPPED is given, even
        // if the caller does not want it. The caller's variable is written on success alone.
        DWORD count = 0;
        if (DeviceIoControl(rec->fileHandle, code, in, inLen, out, outLen, &count, nullptr)) {
            if (returned != nullptr) {
                *returned = count;
            }
            return 0;
        }
        return GetLastError();
    }
};

TEST_F(CarddrvPassthroughTest, RefusesWhatTheLibraryNeverSends)
{
    // In the code table of ioctl_codes_test.cpp, code 45 sends 0, 0x100 or 0x200; 0x300 has both
    // bits at once.
    Bytes word = u32le(0x300);
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), request(ZDEV_IOCTL_FUNC_A52, word.data(), 4, nullptr, 0));
    // Code 47 replaces a zero tick by 10 before sending, so a zero can reach the card by a direct
    // request alone. The tick read next must still be the default.
    word = u32le(0);
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), request(ZDEV_IOCTL_FUNC_A5F, word.data(), 4, nullptr, 0));
    uint32_t tick = 0;
    ASSERT_EQ(0, carddrv_channel_tick_us(kBase, 0, 0, &tick));
    EXPECT_EQ(CARDDRV_CLOCK_TICK_US, tick);
    // One byte less than the 256 that codes 24 and 25 send whatever the caller's length.
    Bytes shortBlock(255, 0);
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER),
              request(ZDEV_IOCTL_FUNC_A10, shortBlock.data(), 255, shortBlock.data(), 255));
    EXPECT_EQ(0u, passthrough(CARDDRV_PASS_A52).count + passthrough(CARDDRV_PASS_A5F).count +
                      passthrough(CARDDRV_PASS_A10).count)
        << "a refused request is not counted";
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), request(ZDEV_IOCTL_FUNC_A60, nullptr, 0, nullptr, 0))
        << "no room for the tick";
}

TEST_F(CarddrvPassthroughTest, TheCallersBufferSetsTheReplysRoom)
{
    // The prepared reply has 10 bytes and the buffer 6, so 6 must be both copied and reported, not
    // 10.
    setPassthroughReply(CARDDRV_PASS_A46, Bytes(10, 0x77));
    Bytes in(4, 0x01), out(6, 0x00);
    DWORD returned = 0;
    ASSERT_EQ(0u, request(ZDEV_IOCTL_FUNC_A46, in.data(), 4, out.data(), 6, &returned));
    EXPECT_EQ(6u, returned);
    EXPECT_EQ(Bytes(6, 0x77), out);
    CarddrvPassthrough p = passthrough(CARDDRV_PASS_A46);
    EXPECT_EQ(4u, p.lastInLen);
    EXPECT_EQ(Bytes(4, 0x01), Bytes(p.lastIn, p.lastIn + 4));
}

TEST_F(CarddrvPassthroughTest, ControlApiRefusals)
{
    // The set calls below take this as input, so it is given defined contents; their refusal must
    // come from the other arguments.
    CarddrvPassthrough p;
    memset(&p, 0, sizeof p);
    uint32_t tick = 0;
    EXPECT_EQ(-1, carddrv_channel_passthrough(kBase, 0, 0, CARDDRV_PASS_COUNT, &p));
    EXPECT_EQ(-1, carddrv_channel_passthrough(kBase, 0, 2, CARDDRV_PASS_A0E, &p)) << "no third channel";
    EXPECT_EQ(-1, carddrv_channel_passthrough(kBase, 0, 0, CARDDRV_PASS_A0E, nullptr));
    EXPECT_EQ(-1, carddrv_channel_set_passthrough(kBase, 1, 0, CARDDRV_PASS_A0E, &p)) << "no card in slot 1";
    EXPECT_EQ(-1, carddrv_channel_set_passthrough(kBase, 0, 0, CARDDRV_PASS_A0E, nullptr));
    EXPECT_EQ(-1, carddrv_channel_tick_us("nosuch", 0, 0, &tick));
    // A zero tick is refused on channel 0. The read that follows asks channel 1, which must hold
    // the default.
    EXPECT_EQ(-1, carddrv_channel_set_tick_us(kBase, 0, 0, 0));
    ASSERT_EQ(0, carddrv_channel_tick_us(kBase, 0, 1, &tick));
    EXPECT_EQ(CARDDRV_CLOCK_TICK_US, tick) << "each channel has its own";
}

} // namespace
