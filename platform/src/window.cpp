// Windows and posted messages: a stand-in for the host's window, enough for the library to
// post its notifications and for tests to read them. Window handles are never reused.
#include "objects.h"

#include <deque>
#include <set>

namespace {

// Win32 refuses a post once a thread's queue holds this many messages.
constexpr size_t kQueueLimit = 10000;

struct Windows {
    std::mutex lock;
    std::condition_variable posted;
    std::set<uintptr_t> live;
    uintptr_t next = 0x20000000u;
    std::deque<SxPostedMessage> queue;
};

Windows &windows()
{
    static Windows *w = new Windows();
    return *w;
}

} // namespace

extern "C" HWND sxplat_window_create(void)
{
    Windows &w = windows();
    std::lock_guard<std::mutex> g(w.lock);
    w.next += 2;
    w.live.insert(w.next);
    return reinterpret_cast<HWND>(w.next);
}

extern "C" void sxplat_window_destroy(HWND wnd)
{
    Windows &w = windows();
    std::lock_guard<std::mutex> g(w.lock);
    w.live.erase(reinterpret_cast<uintptr_t>(wnd));
}

extern "C" BOOL WINAPI IsWindow(HWND wnd)
{
    Windows &w = windows();
    std::lock_guard<std::mutex> g(w.lock);
    return w.live.count(reinterpret_cast<uintptr_t>(wnd)) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI PostMessageA(HWND wnd, UINT msg, WPARAM wp, LPARAM lp)
{
    // No window: Win32 puts the message on the posting thread's own queue, which nobody
    // here reads; the post succeeds and the message is not kept.
    if (!wnd)
        return TRUE;
    Windows &w = windows();
    {
        std::lock_guard<std::mutex> g(w.lock);
        if (!w.live.count(reinterpret_cast<uintptr_t>(wnd))) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w.queue.size() >= kQueueLimit) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return FALSE;
        }
        w.queue.push_back(SxPostedMessage{wnd, msg, wp, lp});
    }
    w.posted.notify_all();
    return TRUE;
}

extern "C" int sxplat_take_message(SxPostedMessage *out, DWORD ms)
{
    Windows &w = windows();
    std::unique_lock<std::mutex> g(w.lock);
    auto ready = [&w] { return !w.queue.empty(); };
    if (ms == INFINITE)
        w.posted.wait(g, ready);
    else if (!w.posted.wait_for(g, std::chrono::milliseconds(ms), ready))
        return 0;
    if (out)
        *out = w.queue.front();
    w.queue.pop_front();
    return 1;
}

extern "C" size_t sxplat_pending_messages(void)
{
    Windows &w = windows();
    std::lock_guard<std::mutex> g(w.lock);
    return w.queue.size();
}

extern "C" void sxplat_clear_messages(void)
{
    Windows &w = windows();
    std::lock_guard<std::mutex> g(w.lock);
    w.queue.clear();
}
