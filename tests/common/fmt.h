/* printf-style formatting into a std::string, for expected log lines. */
#ifndef SXTEST_FMT_H
#define SXTEST_FMT_H

#include <stdarg.h>
#include <stdio.h>

#include <string>

inline std::string fmt(const char *format, ...)
{
    char buf[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

#endif
