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
