/* The script control API of the simulated card on its own: what it refuses and what it reports. */
#include <gtest/gtest.h>

#include <string>

#include "carddrv.h"
#include "carddrv_script.h"

namespace {

// Drives the simulated card's script functions directly, with no channel handle opened first. The
// calls name a driver and then a place on it, where the second number is the channel and a slot
// number may follow. One test passes bad arguments and expects -1; the other changes slots, images
// and variables and reads them back. Both work on card state that outlives a call, so the fixture
// resets it around each test.
constexpr const char *kDrv = CARDDRV_DEFAULT_DRIVER;

class CarddrvScriptApi : public ::testing::Test {
protected:
    void SetUp() override { carddrv_install_default(); }
    // Resetting afterwards too keeps a changed slot count or a long text from reaching tests that
    // run later in the same process.
    void TearDown() override { carddrv_install_default(); }
};

TEST_F(CarddrvScriptApi, RefusesWhatIsNotThere)
{
    CarddrvScriptSlot s;
    EXPECT_EQ(-1, carddrv_script_slot("nodrv", 0, 0, 0, &s));
    EXPECT_EQ(-1, carddrv_script_slot(kDrv, 1, 0, 0, &s));
    EXPECT_EQ(-1, carddrv_script_slot(kDrv, 0, 2, 0, &s));
    // Slots count from 0, so the default count itself is the first number out of range.
    EXPECT_EQ(-1, carddrv_script_slot(kDrv, 0, 0, CARDDRV_SCRIPT_SLOTS_DEFAULT, &s));
    EXPECT_EQ(-1, carddrv_script_image(kDrv, 0, 0, 99, nullptr, 0));
    EXPECT_EQ(-1, carddrv_script_put_image(kDrv, 0, 0, 0, nullptr, 3));
    EXPECT_EQ(-1, carddrv_script_add_text(kDrv, 0, 0, 0, 3, "x", 0));
    EXPECT_EQ(-1, carddrv_script_add_text(kDrv, 0, 0, 0, CARDDRV_SCRIPT_ON_START, nullptr, 0));
    EXPECT_EQ(-1, carddrv_script_add_text(kDrv, 0, 0, 0, CARDDRV_SCRIPT_ON_START, std::string(65535, 'x').c_str(), 0));
    // One character less than the refused text is accepted, so the -1 above comes from the length
    // alone.
    EXPECT_EQ(0, carddrv_script_add_text(kDrv, 0, 0, 0, CARDDRV_SCRIPT_ON_START, std::string(65534, 'x').c_str(), 0));
    EXPECT_EQ(-1, carddrv_script_var_add(kDrv, 0, 0, 0, "v", 1, 4097, nullptr, 0));
    // The initial value may not be longer than the variable: 5 bytes do not fit in 4.
    EXPECT_EQ(-1, carddrv_script_var_add(kDrv, 0, 0, 0, "v", 1, 4, "12345", 5));
    EXPECT_EQ(-1, carddrv_script_var_add(kDrv, 0, 0, 0, nullptr, 1, 4, nullptr, 0));
    // The refused adds left no variable behind, so there is no "v" to read.
    EXPECT_EQ(-1, carddrv_script_var_get(kDrv, 0, 0, "v", nullptr, 0));
    EXPECT_EQ(-1, carddrv_script_set_slots(kDrv, 0, 5, 2));
    EXPECT_EQ(-1, carddrv_script_slots(kDrv, 0, 5));
}

TEST_F(CarddrvScriptApi, SlotsVariablesAndImages)
{
    EXPECT_EQ((int)CARDDRV_SCRIPT_SLOTS_DEFAULT, carddrv_script_slots(kDrv, 0, 1));
    // The slot count belongs to one channel. With 12 slots, number 11, used from here on, is the
    // last valid one.
    ASSERT_EQ(0, carddrv_script_set_slots(kDrv, 0, 1, 12));
    EXPECT_EQ(12, carddrv_script_slots(kDrv, 0, 1));
    EXPECT_EQ((int)CARDDRV_SCRIPT_SLOTS_DEFAULT, carddrv_script_slots(kDrv, 0, 0));
    ASSERT_EQ(0, carddrv_script_put_image(kDrv, 0, 1, 11, "abcd", 4));
    CarddrvScriptSlot s;
    ASSERT_EQ(0, carddrv_script_slot(kDrv, 0, 1, 11, &s));
    EXPECT_EQ(CARDDRV_SCRIPT_LOADED, s.status);
    EXPECT_EQ(4u, s.size);
    char buf[2];
    EXPECT_EQ(4, carddrv_script_image(kDrv, 0, 1, 11, buf, sizeof buf)); /* copies at most cap */
    EXPECT_EQ('b', buf[1]);
    /* a variable of the same name replaces the first */
    ASSERT_EQ(0, carddrv_script_var_add(kDrv, 0, 1, 11, "v", 1, 4, "wxyz", 4));
    // The second add replaces type, size and value together: 8 bytes now, "AB" and six zeros, with
    // nothing left of "wxyz".
    ASSERT_EQ(0, carddrv_script_var_add(kDrv, 0, 1, 11, "v", 3, 8, "AB", 2));
    char value[8];
    EXPECT_EQ(8, carddrv_script_var_get(kDrv, 0, 1, "v", value, sizeof value));
    EXPECT_EQ(0, memcmp(value, "AB\0\0\0\0\0\0", 8));
    EXPECT_EQ(-1, carddrv_script_var_get(kDrv, 0, 0, "v", nullptr, 0)); /* another channel's */
    // Clearing a slot also drops the variables its script owns.
    ASSERT_EQ(0, carddrv_script_clear(kDrv, 0, 1, 11));
    EXPECT_EQ(-1, carddrv_script_var_get(kDrv, 0, 1, "v", nullptr, 0));
    /* a reset card has its default slots again */
    carddrv_install_default();
    EXPECT_EQ((int)CARDDRV_SCRIPT_SLOTS_DEFAULT, carddrv_script_slots(kDrv, 0, 1));
}

// Nothing stored is nothing copied: the caller's buffer stays as it was.
TEST_F(CarddrvScriptApi, EmptyImagesAndValuesCopyNothing)
{
    char buf[4] = {'k', 'e', 'e', 'p'};
    EXPECT_EQ(0, carddrv_script_image(kDrv, 0, 0, 0, buf, sizeof buf)); /* a slot that holds no script */
    ASSERT_EQ(0, carddrv_script_var_add(kDrv, 0, 0, 0, "none", 1, 0, nullptr, 0));
    EXPECT_EQ(0, carddrv_script_var_get(kDrv, 0, 0, "none", buf, sizeof buf));
    EXPECT_EQ(std::string(buf, 4), "keep");
}

} // namespace
