/* Waiting in a test for what another thread does. The bound is generous so that a loaded machine
 * or a sanitizer build does not fail a test whose condition merely comes late; a condition that
 * holds ends the wait at once, so only a fault costs the whole bound. */
#ifndef SXTEST_WAIT_UNTIL_H
#define SXTEST_WAIT_UNTIL_H

#include <chrono>
#include <thread>

/* The bound, in milliseconds, of every wait for another thread's work. */
constexpr unsigned kSxtestWaitMs = 10000;

/* Polls `done` until it holds or `ms` milliseconds have passed; its last answer. */
template <class Done>
bool sxtestWaitUntil(Done done, unsigned ms = kSxtestWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

#endif
