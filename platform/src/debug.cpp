// OutputDebugStringA: an in-memory sink that tests read, mirrored to standard error when
// SXLINK_DEBUG is set. The sink keeps the last 4 MiB of text so that long runs stay bounded.
//
// The frame path writes trace lines on every channel's thread, so the writers share no lock:
// each thread appends its lines to a chunk of its own, a record per line (time stamp, length,
// text), and publishes each with a release store of the chunk's fill. Only a thread whose
// chunk is full takes the sink's lock, to hand the chunk in and take a fresh one (once in
// some thousands of trace lines). Reading and clearing take that lock too, so no chunk is reused under
// a reader, and a reader merges the threads' records by their stamps: lines keep the order they
// were written in, within a thread and across threads, and no line is ever cut into by another.
#include "objects.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace {

constexpr size_t kSinkBytes = size_t{4} << 20;  // text kept
// Records one standard chunk holds. A hand-in takes the sink's lock and touches chunks and sinks
// that other cores wrote last (the oldest chunk that goes, the free chunk that comes): some
// microseconds with eight threads writing lines, so chunks are large enough that it is rare.
constexpr size_t kChunkBytes = size_t{256} << 10;
constexpr size_t kArenaBytes = size_t{16} << 20; // standard chunks are cut from arenas this large

struct RecordHead {
    uint64_t stamp; // see stamp()
    uint64_t len;   // the text follows; records start at multiples of 8
};

size_t record_bytes(size_t len) { return sizeof(RecordHead) + ((len + 7) & ~size_t{7}); }

struct Chunk {
    explicit Chunk(size_t c) : cap(c) {}
    unsigned char *data() { return reinterpret_cast<unsigned char *>(this + 1); }
    const size_t cap; // bytes for records
    // Bytes of published records. Only the thread writing into the chunk changes it, except
    // under the sink's lock when the chunk is handed out again.
    std::atomic<size_t> fill{0};
    // The stamp of the chunk's newest record and the text of all its records: kept by the
    // thread writing into it, line by line, so that handing the chunk in needs no walk over its
    // records. Once the chunk is full, under the sink's lock: its newest visible stamp and its
    // visible text.
    uint64_t newest = 0;
    size_t text = 0;
    // Under the sink's lock, once the chunk is full: the next in its thread's list of full chunks
    // (or in the free list).
    Chunk *next = nullptr;
};
static_assert(sizeof(Chunk) % 8 == 0, "records after the header stay aligned");

// The lines of one thread at a time; a thread that ends leaves its sink to the next new one.
// A cache line of its own: its thread reads it at every line, others only under the lock.
struct alignas(64) ThreadSink {
    explicit ThreadSink(uint32_t i) : id(i) {}
    const uint32_t id;          // orders lines with equal stamps
    ThreadSink *next = nullptr; // every sink ever made; none is freed
    // The chunk being written. Changed only by its thread under the sink's lock; that thread
    // appends to it without the lock.
    Chunk *current = nullptr;
    // Under the sink's lock.
    Chunk *fullHead = nullptr; // full chunks, oldest first
    Chunk *fullTail = nullptr;
    uint64_t headNewest = UINT64_MAX; // fullHead->newest, so that trim reads no chunk to choose
    bool taken = false; // a live thread writes to it
};

// Under the lock.
void set_full_head(ThreadSink *ts, Chunk *c)
{
    ts->fullHead = c;
    ts->headNewest = c ? c->newest : UINT64_MAX;
    if (!c)
        ts->fullTail = nullptr;
}

struct Sink {
    std::mutex lock;
    ThreadSink *sinks = nullptr;
    uint32_t sinkCount = 0;
    size_t fullText = 0; // visible text in full chunks
    Chunk *freeChunks = nullptr;
    unsigned char *arena = nullptr;
    size_t arenaLeft = 0;
    uint64_t clearedAt = 0; // lines stamped at or before it are gone
    pthread_key_t threadEnd;
};

bool tsc_is_the_clock();

// Which clock stamps lines: set with the sink, before any thread has a sink of its own to write
// lines into, and never changed.
bool tscStamps = false;

void release_sink(void *p);

Sink &sink()
{
    static Sink *s = [] {
        Sink *sk = new Sink();
        pthread_key_create(&sk->threadEnd, release_sink);
        tscStamps = tsc_is_the_clock();
        return sk;
    }();
    return *s;
}

// The calling thread's sink. Plain data, so that its first use registers no destructor: a thread
// hands its sink back through the key's destructor instead. Initial-exec: a line reads it with
// one load from the thread pointer, not a call to the dynamic loader; a library loaded with
// dlopen gets this word from the static TLS space that the loader keeps for such libraries.
thread_local ThreadSink *tlsSink __attribute__((tls_model("initial-exec"))) = nullptr;

// Stamps order the lines of different threads, so they come from a clock that every core agrees
// on, read only after all that the thread did before (a line written once another thread's line
// was seen gets the later stamp). The time stamp counter is the cheapest such clock wherever the
// kernel keeps it as its own clock source, which it does only while the cores' counters agree;
// LFENCE holds the read back until the instructions before it are done. Elsewhere
// CLOCK_MONOTONIC, which costs about twice as much.
bool tsc_is_the_clock()
{
#if defined(__x86_64__)
    int fd = open("/sys/devices/system/clocksource/clocksource0/current_clocksource", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char name[8] = {};
    ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    return n == 4 && memcmp(name, "tsc\n", 4) == 0;
#else
    return false;
#endif
}

inline uint64_t stamp()
{
#if defined(__x86_64__)
    if (tscStamps) {
        _mm_lfence();
        return __rdtsc();
    }
#endif
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Writing a line changes neither the last error nor errno; only the slow ways (a new thread, a
// full chunk, the mirror) make calls that may set errno.
struct KeepErrno {
    int saved = errno;
    ~KeepErrno() { errno = saved; }
};

void release_sink(void *p)
{
    Sink &s = sink();
    std::lock_guard<std::mutex> g(s.lock);
    static_cast<ThreadSink *>(p)->taken = false;
    tlsSink = nullptr; // a line written after this takes a sink again
}

ThreadSink *take_sink()
{
    Sink &s = sink();
    ThreadSink *ts = nullptr;
    {
        std::lock_guard<std::mutex> g(s.lock);
        for (ts = s.sinks; ts && ts->taken; ts = ts->next) {
        }
        if (!ts) {
            ts = new (std::nothrow) ThreadSink(s.sinkCount);
            if (!ts)
                return nullptr;
            ts->next = s.sinks;
            s.sinks = ts;
            s.sinkCount++;
        }
        ts->taken = true;
    }
    pthread_setspecific(s.threadEnd, ts);
    tlsSink = ts;
    return ts;
}

// Under the lock.
void recycle(Sink &s, Chunk *c)
{
    if (c->cap != kChunkBytes) {
        c->~Chunk();
        free(c);
        return;
    }
    c->next = s.freeChunks;
    s.freeChunks = c;
}

// Under the lock. NULL when there is no memory: the line is then dropped.
Chunk *new_chunk(Sink &s, size_t need)
{
    if (need > kChunkBytes) {
        void *mem = malloc(sizeof(Chunk) + need);
        return mem ? new (mem) Chunk(need) : nullptr;
    }
    if (Chunk *c = s.freeChunks) {
        s.freeChunks = c->next;
        c->next = nullptr;
        c->fill.store(0, std::memory_order_relaxed);
        c->newest = 0;
        c->text = 0;
        return c;
    }
    const size_t bytes = sizeof(Chunk) + kChunkBytes;
    if (s.arenaLeft < bytes) {
        // Pages are touched only as lines arrive; arenas stay for the process.
        void *mem = mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED)
            return nullptr;
        s.arena = static_cast<unsigned char *>(mem);
        s.arenaLeft = kArenaBytes;
    }
    Chunk *c = new (s.arena) Chunk(kChunkBytes);
    s.arena += bytes;
    s.arenaLeft -= bytes;
    return c;
}

// Calls fn(head, text) for every published record of the chunk.
template <typename F> void for_each_record(Chunk *c, F fn)
{
    size_t fill = c->fill.load(std::memory_order_acquire);
    for (size_t at = 0; at < fill;) {
        const RecordHead *h = reinterpret_cast<const RecordHead *>(c->data() + at);
        fn(*h, reinterpret_cast<const char *>(h + 1));
        at += record_bytes(h->len);
    }
}

// Under the lock: the thread's full chunk joins its list. Its figures count every record; only
// a chunk begun before the latest clear has records that no reader shows any more, and only its
// records are walked again. (A thread's stamps only grow, so the hidden records come first.)
void hand_in(Sink &s, ThreadSink *ts, Chunk *c)
{
    const size_t fill = c->fill.load(std::memory_order_relaxed);
    if (fill == 0 || reinterpret_cast<const RecordHead *>(c->data())->stamp <= s.clearedAt) {
        c->newest = 0;
        c->text = 0;
        for_each_record(c, [&](const RecordHead &h, const char *) {
            if (h.stamp > s.clearedAt) {
                c->newest = h.stamp;
                c->text += h.len;
            }
        });
    }
    if (c->text == 0) {
        recycle(s, c);
        return;
    }
    c->next = nullptr;
    if (ts->fullTail)
        ts->fullTail->next = c;
    else
        set_full_head(ts, c);
    ts->fullTail = c;
    s.fullText += c->text;
}

// Under the lock: lets full chunks go while the rest still holds the last kSinkBytes of text.
// The chunk to go is the one whose newest line is oldest. Every thread has at most one chunk
// with lines from both before and after that line, so beyond one chunk a thread, all that is
// kept is newer than all that goes.
void trim(Sink &s)
{
    const size_t keep = kSinkBytes + size_t{s.sinkCount} * kChunkBytes;
    for (;;) {
        if (s.fullText < keep)
            return;
        ThreadSink *oldest = nullptr;
        for (ThreadSink *ts = s.sinks; ts; ts = ts->next) {
            if (ts->fullHead && (!oldest || ts->headNewest < oldest->headNewest))
                oldest = ts;
        }
        if (!oldest || s.fullText - oldest->fullHead->text < keep)
            return;
        Chunk *c = oldest->fullHead;
        set_full_head(oldest, c->next);
        s.fullText -= c->text;
        recycle(s, c);
    }
}

// The chunk that takes a record of need bytes, in place of the thread's full one.
Chunk *next_chunk(ThreadSink *ts, size_t need)
{
    Sink &s = sink();
    std::lock_guard<std::mutex> g(s.lock);
    if (ts->current)
        hand_in(s, ts, ts->current);
    ts->current = new_chunk(s, need);
    trim(s);
    return ts->current;
}

// The calling thread's sink, taken at its first line; NULL when there is no memory for one.
inline ThreadSink *thread_sink()
{
    ThreadSink *ts = tlsSink;
    if (!ts) {
        KeepErrno keep;
        ts = take_sink();
    }
    return ts;
}

void append(ThreadSink *ts, const char *text, size_t n, uint64_t st)
{
    const size_t need = record_bytes(n);
    Chunk *c = ts->current;
    size_t fill = c ? c->fill.load(std::memory_order_relaxed) : 0;
    if (!c || c->cap - fill < need) {
        KeepErrno keep;
        if (!(c = next_chunk(ts, need)))
            return;
        fill = 0;
    }
    RecordHead *h = reinterpret_cast<RecordHead *>(c->data() + fill);
    h->len = n;
    memcpy(h + 1, text, n);
    h->stamp = st;
    c->newest = st;
    c->text += n;
    c->fill.store(fill + need, std::memory_order_release);
}

struct Line {
    uint64_t stamp;
    uint32_t sink;
    const char *text;
    size_t len;
    size_t ordinal; // in the order collected
};

// Under the lock: every visible line, grouped by thread, each thread's in order.
template <typename F> void for_each_line(Sink &s, F fn)
{
    for (ThreadSink *ts = s.sinks; ts; ts = ts->next) {
        auto visit = [&](const RecordHead &h, const char *text) {
            if (h.stamp > s.clearedAt)
                fn(Line{h.stamp, ts->id, text, h.len, 0});
        };
        for (Chunk *c = ts->fullHead; c; c = c->next)
            for_each_record(c, visit);
        if (ts->current)
            for_each_record(ts->current, visit);
    }
}

// SXLINK_DEBUG is read once, at the first line (and again on sxplat_debug_reload_mirror): a
// lookup per line would cost the frame path, which writes a trace line for every frame.
std::atomic<int> mirrorState{-1}; // -1 not read yet, 0 off, 1 on

bool mirror_enabled()
{
    int state = mirrorState.load(std::memory_order_relaxed);
    if (state < 0) {
        // Unset, empty and "0" are all off, as a user who writes SXLINK_DEBUG=0 means.
        const char *v = getenv("SXLINK_DEBUG");
        state = v != nullptr && v[0] != '\0' && strcmp(v, "0") != 0;
        mirrorState.store(state, std::memory_order_relaxed);
    }
    return state != 0;
}

// One write a line: a terminal or a file takes it whole, a pipe too up to PIPE_BUF bytes (longer
// than the library's lines), so lines of different threads do not cut into each other.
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
    if (!text || text[0] == '\0')
        return;
    ThreadSink *ts = thread_sink(); // the sink is set up from here on, its clock chosen
    // Stamped before the text is read: the caller has most often just written the text, and
    // the counter's read lets those stores settle, which reading the text at once would wait for.
    const uint64_t st = stamp();
    size_t n = strlen(text);
    if (ts) {
        // A text larger than the sink leaves its own end.
        size_t kept = n < kSinkBytes ? n : kSinkBytes;
        append(ts, text + (n - kept), kept, st);
    }
    if (mirror_enabled()) {
        KeepErrno keep;
        write_all(STDERR_FILENO, text, n);
    }
}

extern "C" size_t sxplat_debug_copy(char *buf, size_t cap)
{
    Sink &s = sink();
    std::lock_guard<std::mutex> g(s.lock);
    size_t total = 0;
    if (!buf || cap == 0) {
        for_each_line(s, [&](const Line &l) { total += l.len; });
        return total < kSinkBytes ? total : kSinkBytes;
    }
    std::vector<Line> lines;
    for_each_line(s, [&](const Line &l) {
        lines.push_back(l);
        lines.back().ordinal = lines.size();
        total += l.len;
    });
    // Equal stamps keep their thread's order (std::sort: a stable sort's buffer would come from
    // the nothrow allocator, which programs replacing only plain new do not pair with delete).
    std::sort(lines.begin(), lines.end(), [](const Line &a, const Line &b) {
        if (a.stamp != b.stamp)
            return a.stamp < b.stamp;
        return a.sink != b.sink ? a.sink < b.sink : a.ordinal < b.ordinal;
    });
    size_t skip = total > kSinkBytes ? total - kSinkBytes : 0; // the oldest text beyond the bound
    size_t room = cap - 1;
    size_t out = 0;
    for (const Line &l : lines) {
        if (out == room)
            break;
        size_t from = 0;
        if (skip) {
            from = skip < l.len ? skip : l.len;
            skip -= from;
        }
        size_t n = std::min(l.len - from, room - out);
        memcpy(buf + out, l.text + from, n);
        out += n;
    }
    buf[out] = '\0';
    return total < kSinkBytes ? total : kSinkBytes;
}

extern "C" void sxplat_debug_clear(void)
{
    Sink &s = sink();
    std::lock_guard<std::mutex> g(s.lock);
    // The chunks being written keep their old records, which no reader shows any more.
    s.clearedAt = stamp();
    for (ThreadSink *ts = s.sinks; ts; ts = ts->next) {
        for (Chunk *c = ts->fullHead; c;) {
            Chunk *next = c->next;
            recycle(s, c);
            c = next;
        }
        set_full_head(ts, nullptr);
    }
    s.fullText = 0;
}
