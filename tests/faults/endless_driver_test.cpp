/* A driver that never says it has nothing left: every read hands out a record. The library reads
 * at most a bounded number of records per drain, so each call still returns with a defined
 * result and the waits still end at their timeout. */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "carddrv.h"
#include "common/wait_until.h"
#include "common/driver_records.h"
#include "sxlinkw2.h"
#include "sxplat.h"

namespace {

class EndlessDriver : public ::testing::TestWithParam<Rec> {
protected:
    void SetUp() override
    {
        canifUnloadLibrary();
        carddrv_install_default();
        uint32_t count = 0;
        ASSERT_EQ(canOK, canifEnumHardwareEx(&count));
        handle = canifOpenInternal(0, 1, 0, 0);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(canOK, canifBusOn(handle));
        // Every read from now on: 22 bytes, whatever the queue holds.
        CarddrvRule rule;
        carddrv_rule_init(&rule);
        rule.op = CARDDRV_OP_READ;
        rule.returned = 22;
        int id = carddrv_rule_add(&rule);
        ASSERT_GE(id, 0);
        const Rec r = GetParam();
        ASSERT_EQ(0, carddrv_rule_patch_bytes(id, 0, r.b, sizeof r.b));
    }
    void TearDown() override
    {
        carddrv_rules_clear();
        canifUnloadLibrary();
        EXPECT_EQ(0u, carddrv_open_devices());
        carddrv_install_default();
    }
    int32_t handle = -1;
};

Rec frame(uint8_t flags = 0, uint8_t length = 8)
{
    Rec r = head(DEV_TAG_MESSAGE);
    put32(r.b + 8, 0x321);
    r.b[12] = flags;
    r.b[13] = length;
    return r;
}

TEST_P(EndlessDriver, EveryCallReturns)
{
    uint32_t id = 0, status = 0;
    int32_t r = canifRead(handle, &id, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(r == canOK || r == canERR_NO_MESSAGE) << r;
    EXPECT_EQ(canOK, canifReadStatus(handle, &status));
    r = canifReadSync(handle, 5);
    EXPECT_TRUE(r == canOK || r == canERR_TIMED_OUT) << r;
    EXPECT_EQ(canERR_TIMED_OUT, canifReadSyncSpecific(handle, 0x7AB, 5));
    r = canifWaitForEvent(handle, 5);
    EXPECT_TRUE(r == canOK || r == canERR_TIMED_OUT) << r;
    EXPECT_EQ(canERR_NO_MESSAGE, canifReadSpecific(handle, 0x7AB, nullptr, nullptr, nullptr, nullptr));
    const uint8_t data[1] = {1};
    EXPECT_EQ(canOK, canifWrite(handle, 0x10, data, 1, canMSG_STD));
    EXPECT_EQ(canOK, canifFlushTransmitQueue(handle));
    EXPECT_EQ(canOK, canifClose(handle));
}

/* A read that waits without a limit for a frame that never comes, on a driver that always has
 * records: a close or an unload on another thread still ends it. */
class ThreadedEndlessDriver : public EndlessDriver {};

TEST_P(ThreadedEndlessDriver, AWaitWithoutLimitEndsAtACloseOrAnUnload)
{
    for (bool unload : {false, true}) {
        SCOPED_TRACE(unload ? "unload" : "close");
        auto read = std::async(std::launch::async, [&] { return canifReadSync(handle, 0xFFFFFFFFu); });
        EXPECT_EQ(std::future_status::timeout, read.wait_for(std::chrono::milliseconds(20))) << "nothing came";
        auto end = std::async(std::launch::async, [&] { return unload ? canifUnloadLibrary() : canifClose(handle); });
        if (end.wait_for(std::chrono::milliseconds(kSxtestWaitMs)) != std::future_status::ready ||
            read.wait_for(std::chrono::milliseconds(kSxtestWaitMs)) != std::future_status::ready) {
            ADD_FAILURE() << "the read keeps the handle for ever";
            fflush(nullptr);
            abort();
        }
        EXPECT_EQ(canOK, end.get());
        EXPECT_EQ(unload ? canERR_NOT_INITIALISED : canERR_INVALID_HANDLE, read.get());
        if (!unload) {
            handle = canifOpenInternal(0, 1, 0, 0);
            ASSERT_GE(handle, 0);
            ASSERT_EQ(canOK, canifBusOn(handle));
        }
    }
}

/* Records that the drain applies and that bring no frame into the ring. */
INSTANTIATE_TEST_SUITE_P(ThreadedRecords, ThreadedEndlessDriver, ::testing::Values(chipRec(8, 0, 0), frame(DRVF_FD, 64)),
                         [](const ::testing::TestParamInfo<Rec> &i) {
                             return std::string(i.param.b[0] == DEV_TAG_CHIP_STATE ? "ChipState" : "FdFrameAlone");
                         });

INSTANTIATE_TEST_SUITE_P(Records, EndlessDriver,
                         ::testing::Values(chipRec(8, 0, 0), frame(), head(DEV_TAG_FD_CONTINUATION), head(0x33),
                                           frame(DRVF_FD, 64)),
                         [](const ::testing::TestParamInfo<Rec> &i) {
                             switch (i.param.b[0]) {
                             case DEV_TAG_CHIP_STATE:
                                 return std::string("ChipState");
                             case DEV_TAG_MESSAGE:
                                 /* an FD frame of 64 bytes whose continuations never come */
                                 return std::string(i.param.b[12] & DRVF_FD ? "FdFrameAlone" : "Frame");
                             case DEV_TAG_FD_CONTINUATION:
                                 return std::string("FdContinuationAlone");
                             default:
                                 return "UnknownTag" + std::to_string(i.param.b[0]);
                             }
                         });

} // namespace
