/* The variable table with two threads opening and closing at once (run under ThreadSanitizer by
 * the ^Threaded suites): shared entries, the limits, close and canifClose. */
#include "envvar_fixture.h"

#include <thread>

namespace {

class ThreadedEnvvarTest : public EnvvarTest {
protected:
    /* Runs a(handle) and b(second) at once. */
    template <class A, class B>
    void together(A a, B b)
    {
        std::thread ta([&] { a(handle); });
        std::thread tb([&] { b(second); });
        ta.join();
        tb.join();
    }
};

TEST_F(ThreadedEnvvarTest, OpenUseAndCloseOneVariable)
{
    auto work = [](int32_t h) {
        for (int i = 0; i < 300; i++) {
            uint32_t t = 0, s = 0;
            int64_t v = sxifScriptEnvvarOpen(h, "abc", &t, &s);
            ASSERT_GE(v, 0);
            EXPECT_EQ(kTypeInt, t);
            EXPECT_EQ(4u, s);
            EXPECT_EQ(canOK, sxifScriptEnvvarSetInt(v, i));
            int32_t got = 0;
            EXPECT_EQ(canOK, sxifScriptEnvvarGetInt(v, &got));
            ASSERT_EQ(canOK, sxifScriptEnvvarClose(v));
        }
    };
    together(work, work);
    expectTableConsistent();
    for (const EnvvarEntry &e : envvarTable) {
        EXPECT_EQ(0u, e.openCount);
    }
}

TEST_F(ThreadedEnvvarTest, LimitsHoldUnderContention)
{
    /* 20 openers each of one variable: 32 get a slot, 8 are refused, whoever comes first */
    std::atomic<int> refused{0};
    auto slots = [&](int32_t h) {
        for (int i = 0; i < 20; i++) {
            int64_t v = open(h, "Blob");
            if (v == canERR_NO_FREE_HANDLE) {
                refused++;
            } else {
                EXPECT_GE(v, 0);
            }
        }
    };
    together(slots, slots);
    EXPECT_EQ(8, refused.load());
    EXPECT_EQ(1u, controlRequestCount(ZDEV_IOCTL_SCRIPT_ENVVAR_CONTROL));

    for (int i = 0; i < 200; i++) {
        std::string name = "var" + std::to_string(i);
        ASSERT_EQ(0, carddrv_script_var_add(kBase, 0, 0, 1, name.c_str(), kTypeData, 8, nullptr, 0));
    }
    loadedScript(1);
    /* 199 more distinct variables fill the table; the threads' names overlap, so some share */
    refused = 0;
    auto entries = [&](int32_t h) {
        for (int i = 0; i < 200; i++) {
            int64_t v = open(h, ("var" + std::to_string(h == handle ? i : 199 - i)).c_str());
            if (v == canERR_NO_FREE_HANDLE) {
                refused++;
            } else {
                EXPECT_GE(v, 0);
            }
        }
    };
    together(entries, entries);
    expectTableConsistent();
    uint32_t used = 0;
    for (const EnvvarEntry &e : envvarTable) {
        used += e.openCount != 0 ? 1 : 0;
    }
    EXPECT_EQ(200u, used);
    EXPECT_EQ(2, refused.load()); /* the one name without room, once from each thread */
}

TEST_F(ThreadedEnvvarTest, CanifCloseWhileTheOtherHandleOpensAndCloses)
{
    for (int i = 0; i < 10; i++) {
        ASSERT_GE(open(second, i % 2 ? "abc" : "Blob"), 0);
    }
    together(
        [](int32_t h) {
            for (int i = 0; i < 200; i++) {
                int64_t v = sxifScriptEnvvarOpen(h, "abc", nullptr, nullptr);
                ASSERT_GE(v, 0);
                ASSERT_EQ(canOK, sxifScriptEnvvarClose(v));
            }
        },
        [](int32_t h) { EXPECT_EQ(canOK, canifClose(h)); });
    second = -1;
    expectTableConsistent();
    for (const EnvvarEntry &e : envvarTable) {
        EXPECT_EQ(0u, e.openCount);
    }
}

} // namespace
