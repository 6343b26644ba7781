/* Hosts that start and stop the library from several threads at once: one start-up and one
 * shutdown however many threads ask, the calls of the others answered, nothing left behind. */
#include <atomic>
#include <thread>
#include <vector>

#include "driver_fixture.h"

namespace {

constexpr int kThreads = 8;

/* Runs f(i) on kThreads threads let go together. */
template <class F> void together(F f)
{
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([&, i] {
            ready++;
            while (!go) {
                std::this_thread::yield();
            }
            f(i);
        });
    }
    while (ready < kThreads) {
        std::this_thread::yield();
    }
    go = true;
    for (std::thread &t : threads) {
        t.join();
    }
}

class ThreadedStartStop : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        handles = sxplat_live_handles();
        threads = sxplat_live_threads();
    }
    /* Stopped, as before the first start-up. */
    void expectNothingLeft()
    {
        EXPECT_EQ(0u, driverInitialized);
        EXPECT_EQ(0u, carddrv_open_devices());
        EXPECT_EQ(handles, sxplat_live_handles());
        EXPECT_EQ(threads, sxplat_live_threads());
    }
    size_t handles = 0, threads = 0;
};

TEST_F(ThreadedStartStop, FirstEnumerationsOfManyThreadsStartTheLibraryOnce)
{
    int32_t results[kThreads];
    uint32_t counts[kThreads];
    together([&](int i) {
        counts[i] = 0;
        results[i] = canifEnumHardwareEx(&counts[i]);
    });
    for (int i = 0; i < kThreads; i++) {
        EXPECT_EQ(canOK, results[i]) << i;
        EXPECT_EQ(2u, counts[i]) << i;
    }
    std::string text = debugText();
    EXPECT_EQ(1u, countOf(text, "InitDriver() finished.\n"));
    EXPECT_EQ(0u, countOf(text, "already been initialized"));
}

TEST_F(ThreadedStartStop, UnloadsOfManyThreadsStopTheLibraryOnce)
{
    uint32_t count = 0;
    ASSERT_EQ(canOK, canifEnumHardwareEx(&count));
    int32_t h = canifOpenInternal(0, 1, 0, canOPEN_FD);
    ASSERT_GE(h, 0);
    int32_t results[kThreads];
    together([&](int i) { results[i] = canifUnloadLibrary(); });
    for (int i = 0; i < kThreads; i++) {
        EXPECT_EQ(canOK, results[i]) << i;
    }
    expectNothingLeft();
    EXPECT_EQ(canERR_NOT_INITIALISED, canifClose(h));
    ASSERT_EQ(canOK, canifEnumHardwareEx(&count));
    EXPECT_EQ(2u, count);
}

/* Half the threads start the library and open a channel, half unload it, in rounds: each call
 * answers as the library was when it came in, and the last unload leaves nothing. */
TEST_F(ThreadedStartStop, StartsOpensAndUnloadsMixed)
{
    constexpr int kRounds = 50;
    std::atomic<int> faults{0};
    together([&](int i) {
        for (int round = 0; round < kRounds; round++) {
            if (i % 2 == 0) {
                EXPECT_EQ(canOK, canifUnloadLibrary());
                continue;
            }
            uint32_t count = 0;
            int32_t r = canifEnumHardwareEx(&count);
            // A start-up that meets a running shutdown leaves it to finish.
            if (r != canOK && r != canERR_NOT_INITIALISED) {
                faults++;
            }
            // A library never started yet has no channel to open.
            int32_t h = canifOpenInternal((i / 2) % 2, 1, 0, 0);
            if (h >= 0) {
                int32_t c = canifClose(h);
                if (c != canOK && c != canERR_NOT_INITIALISED && c != canERR_INVALID_HANDLE) {
                    faults++;
                }
            } else if (h != canERR_NOT_INITIALISED && h != canERR_PARAM) {
                faults++;
            }
        }
    });
    EXPECT_EQ(0, faults.load());
    EXPECT_EQ(canOK, canifUnloadLibrary());
    expectNothingLeft();
}

} // namespace
