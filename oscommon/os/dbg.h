/* Library-wide diagnostic output to the debugger. */
#ifndef SXLINK_DBG_H
#define SXLINK_DBG_H

#include <stdarg.h>

#if defined(__GNUC__) || defined(__clang__)
#define DBG_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define DBG_PRINTF_FORMAT(fmt, args)
#endif

/* Size of the stack buffer one line is formatted into, terminator included. */
#define DBG_PRINTF_BUFFER_SIZE 1024

/* printf-style text to OutputDebugStringA. A text of 1024 characters or more is replaced by
 * "dbg_printf: char buffer overflow\n", an encoding error by "dbg_printf: vsnprintf encoding error\n".
 * Never changes the calling thread's last error. */
void dbg_printf(const char *format, ...) DBG_PRINTF_FORMAT(1, 2);
void dbg_vprintf(const char *format, va_list args) DBG_PRINTF_FORMAT(1, 0);

#endif
