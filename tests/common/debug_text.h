/* The platform's debug sink as text, and counting in it. */
#ifndef SXTEST_DEBUG_TEXT_H
#define SXTEST_DEBUG_TEXT_H

#include <string>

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
