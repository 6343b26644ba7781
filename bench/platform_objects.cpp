// The Win32 subset's objects under load, with threads on whatever cores the scheduler picks:
// - Mutex: WaitForSingleObject + ReleaseMutex on one mutex by 1, 2, 4 and 8 threads, each pair
//   around an increment of a shared counter; "items_per_second" counts pairs of all threads.
// - EventPingPong: two threads bounce two auto-reset events; one iteration is one round trip.
// - DeviceCall: DeviceIoControl on a driver that answers at once, each thread on its own handle:
//   the cost that the handle lookup and the call add to every request of the frame path.
// - DebugLine: OutputDebugStringA of one 72-byte trace line from 1 and 8 threads.
// Ratios within one run say more than the absolute figures on a shared machine: "per thread"
// figures that stay flat from 1 to 8 threads mean the call shares nothing between threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "sxplat.h"

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "platform_objects: %s (error %u)\n", what, static_cast<unsigned>(GetLastError()));
    std::abort();
}

HANDLE sharedMutex()
{
    static HANDLE m = [] {
        HANDLE h = CreateMutexA(nullptr, FALSE, nullptr);
        if (!h)
            fail("CreateMutexA");
        return h;
    }();
    return m;
}

long sharedCounter = 0; // guarded by sharedMutex()

void BM_Mutex(benchmark::State &state)
{
    HANDLE m = sharedMutex();
    for (auto _ : state) {
        if (WaitForSingleObject(m, INFINITE) != WAIT_OBJECT_0)
            fail("mutex wait");
        ++sharedCounter;
        if (!ReleaseMutex(m))
            fail("ReleaseMutex");
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Mutex)->ThreadRange(1, 8)->UseRealTime();

void BM_EventPingPong(benchmark::State &state)
{
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;) {
            if (WaitForSingleObject(ping, INFINITE) != WAIT_OBJECT_0)
                fail("ping wait");
            if (stop.load())
                return;
            SetEvent(pong);
        }
    });
    for (auto _ : state) {
        SetEvent(ping);
        if (WaitForSingleObject(pong, INFINITE) != WAIT_OBJECT_0)
            fail("pong wait");
    }
    stop = true;
    SetEvent(ping);
    partner.join();
    CloseHandle(ping);
    CloseHandle(pong);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

const SxDeviceOps kNullDriver = {
    [](void *, const char *, DWORD, void **file) -> DWORD {
        *file = nullptr;
        return 0;
    },
    nullptr,
    [](void *, void *, DWORD, const void *, DWORD, void *, DWORD, DWORD *returned) -> DWORD {
        *returned = 0;
        return 0;
    },
    nullptr, nullptr};

void BM_DeviceCall(benchmark::State &state)
{
    static const bool registered = sxplat_register_driver("benchnull", &kNullDriver, nullptr) == 0;
    if (!registered)
        fail("register the null driver");
    HANDLE f = CreateFileA("\\\\.\\benchnull0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        fail("CreateFileA");
    DWORD returned = 0;
    for (auto _ : state) {
        if (!DeviceIoControl(f, 1, nullptr, 0, nullptr, 0, &returned, nullptr))
            fail("DeviceIoControl");
    }
    CloseHandle(f);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_DeviceCall)->ThreadRange(1, 8)->UseRealTime();

void BM_DebugLine(benchmark::State &state)
{
    char line[] = "Tx message 00000123 L=08 F=00 F2=00 [00 11 22 33 44 55 66 77] thread 00\n";
    static_assert(sizeof line == 73, "a 72-byte line");
    line[sizeof line - 3] = static_cast<char>('0' + state.thread_index() % 10);
    for (auto _ : state)
        OutputDebugStringA(line);
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof line - 1));
}
BENCHMARK(BM_DebugLine)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
