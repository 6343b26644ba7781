/* The platform's debug sink as text, and counting in it. */
#ifndef SXTEST_DEBUG_TEXT_H
#define SXTEST_DEBUG_TEXT_H

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>

#include "sxplat.h"

/* Everything written to the debug sink since it was last cleared, as one read of it saw it. Lines
 * go on arriving from other threads (a notification thread, say) between a read of the length and
 * a read of the text, and one stamped before they were seen sorts in before the newest: so the
 * text is read until it fits, not cut at a length read earlier. */
inline std::string debugText()
{
    std::string text(sxplat_debug_copy(nullptr, 0) + 1, '\0');
    for (;;) {
        size_t n = sxplat_debug_copy(&text[0], text.size());
        if (n < text.size()) {
            text.resize(n);
            return text;
        }
        text.assign(n + 4096, '\0');
    }
}

inline bool debugHas(const std::string &needle)
{
    return debugText().find(needle) != std::string::npos;
}

/* Whether text holds these lines one after another; lines of other threads may come between them
 * (a handle's notification thread writes its first line when it gets round to it). */
inline bool hasInOrder(const std::string &text, std::initializer_list<const char *> lines)
{
    size_t at = 0;
    for (const char *line : lines) {
        at = text.find(line, at);
        if (at == std::string::npos)
            return false;
        at += std::char_traits<char>::length(line);
    }
    return true;
}

/* Waits until nothing has been written to the debug sink for quietMs (at most boundMs in all):
 * the notification threads of handles just opened or put on bus write their first lines when
 * they get round to it, and a test that compares the sink's text clears it only after them. */
inline void debugSettle(unsigned quietMs = 100, unsigned boundMs = 5000)
{
    auto start = std::chrono::steady_clock::now();
    size_t last = sxplat_debug_copy(nullptr, 0);
    auto quietSince = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(boundMs)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        size_t now = sxplat_debug_copy(nullptr, 0);
        if (now != last) {
            last = now;
            quietSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - quietSince >= std::chrono::milliseconds(quietMs)) {
            return;
        }
    }
}

/* Occurrences of needle in text, overlapping ones included. */
inline size_t countOf(const std::string &text, const std::string &needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        count++;
    }
    return count;
}

#endif
