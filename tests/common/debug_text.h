/* The platform's debug sink as text, and counting in it. */
#ifndef SXTEST_DEBUG_TEXT_H
#define SXTEST_DEBUG_TEXT_H

#include <chrono>
#include <string>
#include <thread>

#include "sxplat.h"

/* Everything written to the debug sink since it was last cleared. */
inline std::string debugText()
{
    size_t length = sxplat_debug_copy(nullptr, 0);
    std::string text(length + 1, '\0');
    sxplat_debug_copy(&text[0], text.size());
    text.resize(length);
    return text;
}

inline bool debugHas(const std::string &needle)
{
    return debugText().find(needle) != std::string::npos;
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
