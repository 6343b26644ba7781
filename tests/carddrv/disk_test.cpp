// The card's own disk through the control API: capacity, names without regard to case, order.
#include "carddrv_disk.h"
#include "carddrv_fixture.h"

using namespace cdt;

namespace {

TEST_F(CarddrvTest, DiskHoldsFilesWithinItsCapacity)
{
    ASSERT_EQ(carddrv_disk_capacity(kDrv, 0), 0u);
    EXPECT_EQ(carddrv_disk_put(kDrv, 0, "A.TXT", "x", 1), -1); // no disk yet
    ASSERT_EQ(carddrv_disk_set_capacity(kDrv, 0, 10), 0);
    ASSERT_EQ(carddrv_disk_put(kDrv, 0, "B.BIN", "123456", 6), 0);
    ASSERT_EQ(carddrv_disk_put(kDrv, 0, "a.txt", "abcd", 4), 0);
    EXPECT_EQ(carddrv_disk_put(kDrv, 0, "C.BIN", "z", 1), -1);         // full
    EXPECT_EQ(carddrv_disk_put(kDrv, 0, "A.TXT", "ab", 2), 0);         // replaces, within room
    EXPECT_EQ(carddrv_disk_set_capacity(kDrv, 0, 7), -1);              // below what is stored
    char buf[8] = {};
    EXPECT_EQ(carddrv_disk_get(kDrv, 0, "A.txt", buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(carddrv_disk_get(kDrv, 0, "NONE", nullptr, 0), -1);
    ASSERT_EQ(carddrv_disk_count(kDrv, 0), 2);
    EXPECT_EQ(carddrv_disk_name(kDrv, 0, 0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "B.BIN");
    EXPECT_EQ(carddrv_disk_name(kDrv, 0, 1, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "a.txt"); // the name as first created
    EXPECT_EQ(carddrv_disk_name(kDrv, 0, 2, buf, sizeof buf), -1);
    EXPECT_EQ(carddrv_disk_remove(kDrv, 0, "b.bin"), 0);
    EXPECT_EQ(carddrv_disk_remove(kDrv, 0, "b.bin"), -1);
    EXPECT_EQ(carddrv_disk_format(kDrv, 0), 0);
    EXPECT_EQ(carddrv_disk_count(kDrv, 0), 0);
    EXPECT_EQ(carddrv_disk_count("nodriver", 0), -1);
}

TEST_F(CarddrvTest, AnEmptyFileReadsBackAsNoBytes)
{
    ASSERT_EQ(carddrv_disk_set_capacity(kDrv, 0, 16), 0);
    ASSERT_EQ(carddrv_disk_put(kDrv, 0, "EMPTY.LOG", nullptr, 0), 0);
    char buf[4] = {'k', 'e', 'e', 'p'};
    EXPECT_EQ(carddrv_disk_get(kDrv, 0, "empty.log", buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf, 4), "keep");
    EXPECT_EQ(carddrv_disk_get(kDrv, 0, "EMPTY.LOG", nullptr, 0), 0);
}

} // namespace
