/*
 * Formats a printf-style message and writes it to stderr in one call, with the source path cut to
 * its last component.
 */
#include "analyzer_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static const char* base_name(const char* path)
{
    const char* base = path ? path : "";
    for (const char* p = base; *p; ++p) {
        if (*p == '/' || *p == '\\')
            base = p + 1;
    }
    return base;
}

void analyzer_log_line(int is_error, const char* file, unsigned line, const char* format, ...)
{
    char message[256];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 255 characters, leaving room for the terminator.
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    fprintf(stderr, " \n%s  %-100s [%-25s:%-25s:%4u]\n ", is_error ? "Error:" : "Warning:", message,
            base_name(file), "qqq", line);
    fflush(stderr);
}
