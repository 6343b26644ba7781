/* A handle whose card went away under it, texts read in the smallest pieces, and tables filled
 * to their limits: defined errors, nothing written past a buffer, nothing left behind. */
#include <atomic>
#include <thread>

#include "export_table.h"

namespace hostile {
namespace {

class RemovedTest : public HostileTest {
protected:
    Scratch s;
};

class ThreadedRemovedTest : public HostileTest {};

TEST_F(RemovedTest, EveryExportOnAHandleWhoseCardWentAway)
{
    ASSERT_EQ(0, diagifAttachAnalyzer(h1, 0));
    ASSERT_EQ(0, carddrv_device_remove("sxpcie0a.init", 0));
    for (const HandleCall &c : handleCalls(s)) {
        int64_t r = c.call(h0);
        EXPECT_LE(r, 0) << c.name;
    }
    ASSERT_EQ(0, carddrv_card_remove(kBase, 0));
    for (const HandleCall &c : handleCalls(s)) {
        EXPECT_LE(c.call(h1), int64_t(INT32_MAX)) << c.name;
    }
    EXPECT_EQ(0, canifClose(h0));
    EXPECT_EQ(0, canifClose(h1));
}

/* The analyzer's card gone: its detach fails and leaves it attached, as it should for a host
 * that may try again; but once the handle closes nothing could, so the close lets it go. */
TEST_F(RemovedTest, AnalyzerWhoseCardWentAway)
{
    for (bool detachFirst : {true, false}) {
        SCOPED_TRACE(detachFirst ? "a failed detach, then the close" : "the close alone");
        attachAndStart(h1);
        ASSERT_EQ(0, carddrv_device_remove("sxpcie0b.init", 0));
        if (detachFirst) {
            EXPECT_EQ(canERR_INTERNAL_ERROR, diagifDetachAnalyzer(h1));
            EXPECT_NE(nullptr, diagData) << "still attached";
        }
        ASSERT_EQ(0, canifClose(h1));
        EXPECT_EQ(nullptr, diagData);
        EXPECT_EQ(0, diagifAttachAnalyzer(h0, 0)) << "the analyzer can be attached again";
        EXPECT_EQ(0, diagifDetachAnalyzer(h0));
        h1 = open(1);
        ASSERT_GE(h1, 0);
    }
}

TEST_F(RemovedTest, TextsInTheSmallestPieces)
{
    ASSERT_EQ(0, carddrv_script_add_text(kBase, 0, 0, 0, CARDDRV_SCRIPT_ON_START, "abc", 0));
    ASSERT_EQ(0, carddrv_script_add_text(kBase, 0, 0, 0, CARDDRV_SCRIPT_ON_START, std::string(300, 'x').c_str(), 0));
    ASSERT_EQ(0, sxifScriptRequestText(h0, 0, 1));
    ASSERT_EQ(0, sxifScriptStart(h0, 0));
    std::string got;
    for (int i = 0; i < 1000; i++) {
        std::unique_ptr<char[]> b(new char[2]);
        int32_t r = sxifScriptGetText(h0, &s.slot, &s.u[0], &s.u[1], b.get(), 2);
        if (r == canERR_NO_MESSAGE)
            break;
        ASSERT_EQ(0, r);
        EXPECT_EQ('\0', b[1]);
        got += b[0];
    }
    EXPECT_EQ("abc" + std::string(300, 'x'), got);
}

TEST_F(RemovedTest, TablesFilledToTheirLimits)
{
    // A variable held 32 times by one handle: the 33rd open is refused.
    int64_t v = openVar(h0);
    for (int i = 1; i < 32; i++) {
        EXPECT_EQ(v, openVar(h0));
    }
    uint32_t type = 0, size = 0;
    EXPECT_EQ(canERR_NO_FREE_HANDLE, sxifScriptEnvvarOpen(h0, kVar, &type, &size));
    // A domain with one handle many times over; the shutdown frees them all.
    TimeDomainHandle d = nullptr;
    ASSERT_EQ(0, sxifTimeDomainCreate(&d));
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(0, sxifTimeDomainAddHandle(d, i % 2 ? h0 : h1));
    }
    TimeDomainData data;
    ASSERT_EQ(0, sxifTimeDomainGetData(d, &data, sizeof data));
    EXPECT_EQ(200u, data.syncedMembers + data.nonsyncedMembers);
    // Object buffers until the card has none left.
    int32_t last = 0;
    for (int i = 0; i < 1000 && last >= 0; i++) {
        last = canifObjBufAllocate(h0, 1);
    }
    EXPECT_LT(last, 0) << "the card's buffers run out";
    EXPECT_EQ(0, canifClose(h0)) << "closing frees the variable's slots and the buffers";
}

TEST_F(ThreadedRemovedTest, DomainUsedWhileAnotherThreadDeletesIt)
{
    TimeDomainHandle d = nullptr;
    ASSERT_EQ(0, sxifTimeDomainCreate(&d));
    ASSERT_EQ(0, sxifTimeDomainAddHandle(d, h0));
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::thread user([&] {
        while (!stop) {
            TimeDomainData data;
            EXPECT_LE(sxifTimeDomainAddHandle(d, h1), 0);
            EXPECT_LE(sxifTimeDomainGetData(d, &data, sizeof data), 0);
            EXPECT_LE(sxifTimeDomainResetTime(d), 0);
            EXPECT_LE(sxifTimeDomainRemoveHandle(d, uint32_t(h1)), 0);
            calls++;
        }
    });
    while (calls < 3)
        std::this_thread::yield();
    EXPECT_EQ(0, sxifTimeDomainDelete(d));
    int seen = calls;
    while (calls < seen + 3)
        std::this_thread::yield();
    stop = true;
    user.join();
    TimeDomainData data;
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainGetData(d, &data, sizeof data));
}

} // namespace
} // namespace hostile
