// Data-error line of the analyzer algorithms (cursor, packet parser, decoder, estimators).
#pragma once

// Writes " \nWarning:  <message> [<file>:qqq:<line>]\n " (or "Error:") to standard error and
// flushes it, so the line is not lost when the process dies right after.
void analyzer_log_line(int is_error, const char* file, unsigned line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

#define ANALYZER_WARNING(...) analyzer_log_line(0, __FILE__, __LINE__, __VA_ARGS__)
#define ANALYZER_ERROR(...) analyzer_log_line(1, __FILE__, __LINE__, __VA_ARGS__)
