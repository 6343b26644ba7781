/* Two threads, one host mistake: one thread in a read or a wait of the analyzer or a device
 * service while another closes its handle or unloads the library. The blocked or looping thread
 * must come back with an answer, in bounded time, and nothing may be left behind. */
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "common/wait_until.h"
#include "export_table.h"
#include "handle_guard.h"

namespace hostile {
namespace {

using namespace std::chrono_literals;

/* Runs body on a thread; fails (and gives up on the test program) when it does not return. */
class Racer {
public:
    explicit Racer(std::function<void(std::atomic<bool> &stop)> body)
    {
        done = std::async(std::launch::async, [this, body] { body(stop); });
    }
    ~Racer() { finish(); }
    void finish()
    {
        if (!done.valid())
            return;
        stop = true;
        if (done.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the other thread hangs";
            fflush(nullptr);
            abort();
        }
        done.get();
    }
    std::atomic<bool> stop{false};

private:
    std::future<void> done;
};

class ThreadedHostileTest : public HostileTest {
protected:
    /* diagifReadSampleWait without a limit on h0 on another thread, with nothing sent on the bus,
     * so that only `end`, run here once the wait has begun, ends it; the wait's answer. */
    int32_t waitWithoutLimitUntil(const std::function<void()> &end)
    {
        std::atomic<int> entered{0};
        int32_t result = 1;
        {
            Racer waiter([&](std::atomic<bool> &) {
                std::unique_ptr<DiagSample> sample(new DiagSample);
                entered = 1;
                result = diagifReadSampleWait(h0, sample.get(), -1);
            });
            while (!entered)
                std::this_thread::yield();
            std::this_thread::sleep_for(30ms);
            end();
        }
        return result;
    }
};

/* Device services raced by a close or an unload: they hold their handle as the channel's own
 * calls do, so the close or the unload waits for them. */
class ThreadedServiceRaceTest : public HostileTest {};

/* A racing call gives success or a defined error (of a handle, a device or an analyzer that
 * went away under it). */
void expectRaceAnswer(int32_t r, const char *what)
{
    EXPECT_LE(r, 0) << what;
    EXPECT_GE(r, canERR_VERR_216) << what;
}

TEST_F(ThreadedHostileTest, AnalyzerWaitWithoutLimitWhileHandleCloses)
{
    attachAndStart(h0);
    int32_t result = waitWithoutLimitUntil([&] { ASSERT_EQ(0, canifClose(h0)); });
    expectRaceAnswer(result, "diagifReadSampleWait");
    EXPECT_NE(0, result) << "no sample was sent";
    EXPECT_EQ(nullptr, diagData);
}

TEST_F(ThreadedHostileTest, AnalyzerWaitWithoutLimitWhileLibraryUnloads)
{
    attachAndStart(h0);
    int32_t result = waitWithoutLimitUntil([] { ASSERT_EQ(0, canifUnloadLibrary()); });
    expectRaceAnswer(result, "diagifReadSampleWait");
    EXPECT_NE(0, result);
}

/* A notification callback of one handle waits without a limit for the analyzer of the other
 * when the library unloads, alone or while a close of the callback's handle waits for the
 * callback. The unload waits for that close and for every notification thread, so it has to end
 * the analyzer's waits first, whatever the order of the handles. */
struct CallbackWait {
    int32_t handle = -1;
    std::atomic<int> entered{0};
    std::atomic<int32_t> result{1};
};

void SXAPI waitForTheAnalyzer(uint32_t, uintptr_t context, uint32_t)
{
    CallbackWait *w = reinterpret_cast<CallbackWait *>(context);
    if (w->entered.exchange(1) != 0)
        return;
    std::unique_ptr<DiagSample> sample(new DiagSample);
    w->result = diagifReadSampleWait(w->handle, sample.get(), -1);
}

template <class T> T finished(std::future<T> &f, const char *what)
{
    if (f.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << what << " waits for ever";
        fflush(nullptr);
        abort();
    }
    return f.get();
}

TEST_F(ThreadedHostileTest, AnalyzerWaitInACallbackWhileLibraryUnloads)
{
    for (bool closing : {false, true}) {
        for (bool analyzerFirst : {true, false}) {
            SCOPED_TRACE(std::string(closing ? "a close waiting, " : "") +
                         (analyzerFirst ? "the analyzer's handle first" : "the callback's handle first"));
            const int32_t analyzer = analyzerFirst ? h0 : h1, other = analyzerFirst ? h1 : h0;
            attachAndStart(analyzer);
            CallbackWait w;
            w.handle = analyzer;
            ASSERT_EQ(0, sxifSetNotifyCallback(other, waitForTheAnalyzer, uintptr_t(&w), canNOTIFY_RX));
            const std::string device = std::string(kBase) + "0" + char('a' + (other == h0 ? 0 : 1)) + ".init";
            ASSERT_EQ(1, carddrv_device_signal(device.c_str(), CARDDRV_EVENT_EXT_RX));
            ASSERT_TRUE(sxtestWaitUntil([] { return os_atomic_load(&diagWaiters) != 0; })) << "the callback waits";
            std::future<int32_t> close;
            if (closing) {
                close = std::async(std::launch::async, [&] { return canifClose(other); });
                ASSERT_TRUE(sxtestWaitUntil([&] { return handleEnding(&handleTable[other]) != HANDLE_ENDING_NONE; }));
            }
            auto unload = std::async(std::launch::async, [] { return canifUnloadLibrary(); });
            EXPECT_EQ(0, finished(unload, "the unload"));
            if (closing) {
                EXPECT_EQ(0, finished(close, "the close"));
            }
            expectRaceAnswer(w.result, "diagifReadSampleWait");
            EXPECT_NE(0, w.result.load()) << "no sample was sent";
            start();
        }
    }
}

/* One thread reads and measures in a loop while another detaches, attaches again and then
 * closes the handle: the reads end in refusals, never in freed memory. */
void readWhileReleased(HostileTest &t, int32_t h, int32_t sender, const std::function<void()> &release)
{
    std::atomic<int> calls{0};
    Racer reader([&](std::atomic<bool> &stop) {
        std::unique_ptr<DiagSample> sample(new DiagSample);
        std::vector<uint8_t> raw(8196);
        DiagBitrateResult br;
        double d[4];
        uint32_t n = 0;
        while (!stop) {
            expectRaceAnswer(diagifReadSample(h, sample.get(), 1), "diagifReadSample");
            expectRaceAnswer(diagifReadSampleRaw(h, raw.data(), uint32_t(raw.size()), &n), "diagifReadSampleRaw");
            EXPECT_LE(n, raw.size());
            expectRaceAnswer(diagifReadSampleWait(h, sample.get(), 1), "diagifReadSampleWait");
            expectRaceAnswer(diagifCalculateClockOffset(h, 0x100, &d[0], &d[1], &d[2], &d[3], &n),
                             "diagifCalculateClockOffset");
            expectRaceAnswer(diagifCalculateBitrate(h, &br), "diagifCalculateBitrate");
            calls++;
        }
    });
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (uint32_t i = 0; i < 20; i++) {
        EXPECT_EQ(0, canifWrite(sender, 0x100 + i, data, 8, canMSG_STD));
    }
    while (calls < 5)
        std::this_thread::yield();
    release();
    int seen = calls;
    while (calls < seen + 5)
        std::this_thread::yield();
    (void)t;
}

TEST_F(ThreadedHostileTest, AnalyzerReadsWhileAnotherThreadDetaches)
{
    attachAndStart(h0);
    readWhileReleased(*this, h0, h1, [&] {
        EXPECT_EQ(0, diagifDetachAnalyzer(h0));
        attachAndStart(h0);
        EXPECT_EQ(0, diagifStop(h0));
        EXPECT_EQ(0, diagifDetachAnalyzer(h0));
    });
    EXPECT_EQ(nullptr, diagData);
}

TEST_F(ThreadedHostileTest, AnalyzerReadsWhileHandleCloses)
{
    attachAndStart(h0);
    readWhileReleased(*this, h0, h1, [&] { EXPECT_EQ(0, canifClose(h0)); });
    EXPECT_EQ(nullptr, diagData);
}

TEST_F(ThreadedHostileTest, AnalyzerReadsWhileLibraryUnloads)
{
    attachAndStart(h0);
    readWhileReleased(*this, h0, h1, [&] { EXPECT_EQ(0, canifUnloadLibrary()); });
}

TEST_F(ThreadedServiceRaceTest, DeviceServiceReadsWhileHandleCloses)
{
    int64_t v = openVar(h0);
    ASSERT_GE(v, 0);
    ASSERT_EQ(0, carddrv_script_add_text(kBase, 0, 0, 0, CARDDRV_SCRIPT_ON_START, "hello from the script", 0));
    ASSERT_EQ(0, sxifScriptRequestText(h0, 0, 1));
    ASSERT_EQ(0, sxifScriptStart(h0, 0));
    std::atomic<int> calls{0};
    {
        Racer reader([&](std::atomic<bool> &stop) {
            Scratch s;
            while (!stop) {
                int32_t r = sxifScriptGetText(h0, &s.slot, &s.u[0], &s.u[1], (char *)s.bytes, 4);
                expectRaceAnswer(r, "sxifScriptGetText");
                int32_t value = 0;
                expectRaceAnswer(sxifScriptEnvvarGetInt(v, &value), "sxifScriptEnvvarGetInt");
                expectRaceAnswer(sxifScriptEnvvarGetData(v, s.bytes, 0, 16), "sxifScriptEnvvarGetData");
                expectRaceAnswer(sxifIoGetModulePins(h0, 0, s.bytes, 256), "sxifIoGetModulePins");
                expectRaceAnswer(sxifReadTimer64(h0, &s.u64), "sxifReadTimer64");
                expectRaceAnswer(sxifFileGetCount(h0, &s.u[0]), "sxifFileGetCount");
                calls++;
            }
        });
        while (calls < 3)
            std::this_thread::yield();
        ASSERT_EQ(0, canifClose(h0));
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(canERR_INVALID_HANDLE, sxifScriptEnvvarGetInt(v, nullptr));
}

TEST_F(ThreadedServiceRaceTest, DeviceServicesWhileLibraryUnloads)
{
    int64_t v = openVar(h0);
    ASSERT_GE(v, 0);
    TimeDomainHandle d = nullptr;
    ASSERT_EQ(0, sxifTimeDomainCreate(&d));
    ASSERT_EQ(0, sxifTimeDomainAddHandle(d, h0));
    std::atomic<int> calls{0};
    {
        Racer reader([&](std::atomic<bool> &stop) {
            Scratch s;
            while (!stop) {
                TimeDomainData data;
                expectRaceAnswer(sxifTimeDomainGetData(d, &data, sizeof data), "sxifTimeDomainGetData");
                expectRaceAnswer(sxifTimeDomainResetTime(d), "sxifTimeDomainResetTime");
                int32_t value = 0;
                expectRaceAnswer(sxifScriptEnvvarGetInt(v, &value), "sxifScriptEnvvarGetInt");
                expectRaceAnswer(sxifScriptGetText(h0, &s.slot, &s.u[0], &s.u[1], (char *)s.bytes, 64),
                                 "sxifScriptGetText");
                EXPECT_LE(canifObjBufFreeAll(h0), 0);
                calls++;
            }
        });
        while (calls < 3)
            std::this_thread::yield();
        ASSERT_EQ(0, canifUnloadLibrary());
        std::this_thread::sleep_for(5ms);
    }
}

} // namespace
} // namespace hostile
