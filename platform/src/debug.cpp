// OutputDebugStringA: an in-memory sink that tests read, mirrored to standard error when
// SXLINK_DEBUG is set. The sink keeps the last 4 MiB so that long runs stay bounded.
#include "objects.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

constexpr size_t kSinkBytes = 4u << 20;

struct Sink {
    std::mutex lock;
    std::unique_ptr<char[]> ring; // allocated on first use; pages are touched as text arrives
    size_t start = 0;
    size_t len = 0;
};

Sink &sink()
{
    static Sink *s = new Sink();
    return *s;
}

// SXLINK_DEBUG is read once, at the first line (and again on sxplat_debug_reload_mirror): a
// lookup per line would cost the frame path, which writes a trace line for every frame.
std::atomic<int> mirrorState{-1}; // -1 not read yet, 0 off, 1 on

bool mirror_enabled()
{
    int state = mirrorState.load(std::memory_order_relaxed);
    if (state < 0) {
        state = getenv("SXLINK_DEBUG") != nullptr;
        mirrorState.store(state, std::memory_order_relaxed);
    }
    return state != 0;
}

void append(Sink &s, const char *text, size_t n)
{
    if (!s.ring)
        s.ring.reset(new char[kSinkBytes]);
    if (n >= kSinkBytes) {
        text += n - kSinkBytes;
        n = kSinkBytes;
        s.start = 0;
        s.len = 0;
    }
    size_t pos = (s.start + s.len) % kSinkBytes;
    size_t first = n < kSinkBytes - pos ? n : kSinkBytes - pos;
    memcpy(s.ring.get() + pos, text, first);
    memcpy(s.ring.get(), text + first, n - first);
    s.len += n;
    if (s.len > kSinkBytes) {
        s.start = (s.start + s.len - kSinkBytes) % kSinkBytes;
        s.len = kSinkBytes;
    }
}

void write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

} // namespace

extern "C" void sxplat_debug_reload_mirror(void) { mirrorState.store(-1, std::memory_order_relaxed); }

extern "C" void WINAPI OutputDebugStringA(LPCSTR text)
{
    if (!text)
        return;
    DWORD savedError = GetLastError();
    int savedErrno = errno;
    size_t n = strlen(text);
    bool mirror = mirror_enabled();
    Sink &s = sink();
    {
        std::lock_guard<std::mutex> g(s.lock);
        append(s, text, n);
        if (mirror)
            write_all(STDERR_FILENO, text, n); // under the lock: threads' lines keep their order
    }
    errno = savedErrno;
    SetLastError(savedError);
}

extern "C" size_t sxplat_debug_copy(char *buf, size_t cap)
{
    Sink &s = sink();
    std::lock_guard<std::mutex> g(s.lock);
    if (buf && cap > 0) {
        size_t n = s.len < cap - 1 ? s.len : cap - 1;
        size_t first = n < kSinkBytes - s.start ? n : kSinkBytes - s.start;
        if (n) {
            memcpy(buf, s.ring.get() + s.start, first);
            memcpy(buf + first, s.ring.get(), n - first);
        }
        buf[n] = '\0';
    }
    return s.len;
}

extern "C" void sxplat_debug_clear(void)
{
    Sink &s = sink();
    std::lock_guard<std::mutex> g(s.lock);
    s.start = 0;
    s.len = 0;
}
