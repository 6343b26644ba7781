// Domains used from several threads at once: the list lock keeps each operation whole, and a
// domain deleted while another thread still uses its value gives that thread canERR_PARAM.
#include "td_fixture.h"

#include <atomic>
#include <thread>

using namespace tdt;

// Shares one time domain handle between std::threads and checks each call's status, in two
// settings. In the first, worker threads add, query, reset and remove channel handles until they
// are joined, and the domain must end up empty. In the second, the main thread deletes the domain
// while one worker is still calling into it.
class ThreadedTimeDomain : public TimeDomainTest {};

TEST_F(ThreadedTimeDomain, OperationsOnOneDomainFromManyThreadsStayWhole)
{
    for (int32_t c = kCh0a; c <= kCh2b; ++c)
        h[c] = open(c);
    TimeDomainHandle shared = create();
    constexpr int kThreads = 4, kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // In the same round the four threads hold different handles (round 0: indices 0 to
                // 3), but threads drift apart, so one handle can be added twice at once; both adds
                // must give canOK.
                int32_t handle = h[(t + i) % 6];
                EXPECT_EQ(canOK, sxifTimeDomainAddHandle(shared, handle));
                TimeDomainData data;
                EXPECT_EQ(canOK, sxifTimeDomainGetData(shared, &data, int32_t(sizeof data)));
                if (i % 16 == 0) {
                    EXPECT_EQ(canOK, sxifTimeDomainResetTime(shared));
                }
                EXPECT_EQ(canOK, sxifTimeDomainRemoveHandle(shared, uint32_t(handle)));
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    // Every add was matched by a remove of the same handle number.
    EXPECT_EQ((Counts{0, 0, 0, 0}), counts(shared));
    EXPECT_EQ(canOK, sxifTimeDomainDelete(shared));
}

TEST_F(ThreadedTimeDomain, ADomainDeletedUnderAnotherThreadIsRefusedThere)
{
    h[kCh0a] = open(kCh0a);
    h[kCh2a] = open(kCh2a);
    for (int round = 0; round < 20; ++round) {
        TimeDomainHandle d = create();
        std::atomic<bool> started{false};
        std::atomic<int> refused{0};
        std::thread user([&] {
            for (int i = 0; i < 100000 && refused.load() == 0; ++i) {
                int32_t r = sxifTimeDomainAddHandle(d, h[i % 2 ? kCh0a : kCh2a]);
                EXPECT_TRUE(r == canOK || r == canERR_PARAM) << r;
                // Set only after the first add, so the delete cannot come before the worker has
                // used the domain.
                started = true;
                TimeDomainData data;
                int32_t g = sxifTimeDomainGetData(d, &data, int32_t(sizeof data));
                EXPECT_TRUE(g == canOK || g == canERR_PARAM) << g;
                // Either call may be the first to see the delete. One increment per pass, after
                // which the loop condition stops, makes the final count exactly 1.
                if (r == canERR_PARAM || g == canERR_PARAM) {
                    refused++;
                }
            }
        });
        while (!started)
            std::this_thread::yield();
        EXPECT_EQ(canOK, sxifTimeDomainDelete(d));
        user.join();
        EXPECT_EQ(1, refused.load());
    }
}
