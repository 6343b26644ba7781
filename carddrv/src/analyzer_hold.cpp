// Held data requests: a test makes the reader's data request wait so that it can race a stop or
// a close against it. The wait happens before the driver takes its lock, so that everything else,
// the release included, goes on meanwhile; the platform keeps the device open until it returns.
#include "analyzer.h"

#include "os.h"

#include <atomic>
#include <map>
#include <mutex>

namespace carddrv {

namespace {

struct Holds {
    os::Lock lock;
    os::Wakeup released;
    std::map<const Channel *, uint32_t> held;     // channel -> requests waiting
    std::map<const Channel *, uint64_t> releases; // per channel, so a wait ends at its own release
    // Channels held, read without the lock: the data requests of every channel pass the gate,
    // and with nothing held none of them is to take a lock that all of them share.
    std::atomic<size_t> heldCount{0};
};

// Made while the driver starts: data requests of several channels come with no lock held, and
// the kernel build has no guarded local statics.
Holds *const heldData = new Holds();

Holds &holds() { return *heldData; }

} // namespace

void analyzerDataGate(const Channel *ch)
{
    Holds &h = holds();
    // A hold set before the request was made is seen here (the release pairs with this acquire).
    if (h.heldCount.load(std::memory_order_acquire) == 0)
        return;
    std::lock_guard<os::Lock> g(h.lock);
    auto it = h.held.find(ch);
    if (it == h.held.end())
        return;
    ++it->second;
    uint64_t seen = h.releases[ch];
    while (h.releases[ch] == seen)
        h.released.wait(h.lock, INT64_MAX);
}

void analyzerHold(const Channel *ch, bool hold)
{
    Holds &h = holds();
    std::lock_guard<os::Lock> g(h.lock);
    if (hold) {
        h.held.emplace(ch, 0);
        h.heldCount.store(h.held.size(), std::memory_order_release);
        return;
    }
    if (h.held.erase(ch)) {
        h.heldCount.store(h.held.size(), std::memory_order_release);
        ++h.releases[ch];
        h.released.notifyAll();
    }
}

uint32_t analyzerWaiting(const Channel *ch)
{
    Holds &h = holds();
    std::lock_guard<os::Lock> g(h.lock);
    auto it = h.held.find(ch);
    return it == h.held.end() ? 0 : it->second;
}

void analyzerReleaseHolds()
{
    Holds &h = holds();
    std::lock_guard<os::Lock> g(h.lock);
    for (auto &kv : h.held)
        ++h.releases[kv.first];
    h.held.clear();
    h.heldCount.store(0, std::memory_order_release);
    h.released.notifyAll();
}

} // namespace carddrv
