/* dbg_printf: one formatted line to the debugger output. */
#include "dbg.h"

#include <stdio.h>

#include "win32.h"

void dbg_vprintf(const char *format, va_list args)
{
    // Callers log between a failed request and canio_map_last_error, so the last error must
    // survive whatever the debugger-output call does with it.
    DWORD saved = GetLastError();
    char buffer[DBG_PRINTF_BUFFER_SIZE];
    int length = vsnprintf(buffer, sizeof buffer, format, args);
    if (length < 0) {
        OutputDebugStringA("dbg_printf: vsnprintf encoding error\n");
    } else if (length >= DBG_PRINTF_BUFFER_SIZE) {
        OutputDebugStringA("dbg_printf: char buffer overflow\n");
    } else {
        OutputDebugStringA(buffer);
    }
    SetLastError(saved);
}

void dbg_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    dbg_vprintf(format, args);
    va_end(args);
}
