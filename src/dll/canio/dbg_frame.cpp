/* Writing the per-frame trace lines (their formatting is in the header). */
#include "dbg_frame.h"

#include "win32.h"

void dbg_frame_put(const DbgFrameLine *frameLine)
{
    const char *line = frameLine->text;
#if defined(_WIN32)
    // The system's debugger output may change the last error; callers trace between a failed
    // request and reading it. The platform layer's never does, so elsewhere nothing is kept.
    DWORD saved = GetLastError();
    OutputDebugStringA(line);
    SetLastError(saved);
#else
    OutputDebugStringA(line);
#endif
}

void dbg_tx_message(uint32_t id, uint8_t length, uint8_t flags, uint8_t flags2, const uint8_t data[8])
{
    DbgFrameLine line;
    dbg_tx_message_format(&line, id, length, flags, flags2, data);
    dbg_frame_put(&line);
}

void dbg_rx_message(uint32_t id, uint8_t length, uint8_t flags, const uint8_t data[8])
{
    DbgFrameLine line;
    dbg_rx_message_format(&line, id, length, flags, data);
    dbg_frame_put(&line);
}
