// OutputDebugStringA: an in-memory sink that tests read, mirrored to standard error when
// SXLINK_DEBUG is set. The sink keeps the last 4 MiB so that long runs stay bounded.
#include "objects.h"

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

// Read at every call, so that a test can turn the mirror on and off.
bool mirror_enabled() { return getenv("SXLINK_DEBUG") != nullptr; }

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
