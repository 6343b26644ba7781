// The frame path allocates nothing: canifWrite on one handle and canifRead on the other, through
// the platform and the simulated bus, once the queues exist. Counted by this program's own
// operator new, on the calling thread only (the notification threads run beside it).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "carddrv.h"
#include "sxlinkw2.h"

namespace {

thread_local bool counting = false;
std::atomic<size_t> allocations{0};

} // namespace

// The replacements pair malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(size_t n)
{
    if (counting)
        allocations.fetch_add(1);
    void *p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

TEST(SimbusFramePath, AllocatesNothingPerFrame)
{
    canifUnloadLibrary();
    carddrv_install_default();
    uint32_t count = 0;
    ASSERT_EQ(canOK, canifEnumHardwareEx(&count));
    int32_t tx = canifOpenInternal(0, 1, 0, canOPEN_FD);
    int32_t rx = canifOpenInternal(1, 2, 0, canOPEN_FD);
    ASSERT_GE(tx, 0);
    ASSERT_GE(rx, 0);
    ASSERT_EQ(canOK, canifBusOn(tx));
    ASSERT_EQ(canOK, canifBusOn(rx));
    uint8_t data[64], msg[64];
    std::memset(data, 0x33, sizeof data);
    const uint32_t shapes[2][2] = {{8, canMSG_STD}, {64, canMSG_EXT | canMSG_FD | canMSG_FD_FLAG}};
    int failures = 0;
    for (int round = 0; round < 2; ++round) {
        // The first round warms up whatever is made on first use (queue storage).
        counting = round == 1;
        for (uint32_t i = 0; i < 2000; ++i) {
            const uint32_t *s = shapes[i % 2];
            uint32_t id = 0, dlc = 0, flags = 0, time = 0;
            failures += canifWrite(tx, i, data, s[0], s[1]) != canOK;
            failures += canifRead(rx, &id, msg, &dlc, &flags, &time) != canOK || id != i || dlc != s[0];
        }
        counting = false;
    }
    EXPECT_EQ(0, failures);
    EXPECT_EQ(0u, allocations.load());
    canifUnloadLibrary();
    carddrv_install_default();
}
