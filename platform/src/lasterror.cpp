// The calling thread's last error, as GetLastError reports it.
#include "sxwin32.h"

namespace {
// Initial-exec: every device call reads and sets it, and a read is then one load from the thread
// pointer rather than a call into the dynamic loader. A library loaded with dlopen takes this
// word from the static TLS space that the loader keeps for such libraries.
thread_local DWORD tlsLastError __attribute__((tls_model("initial-exec"))) = 0;
}

extern "C" DWORD WINAPI GetLastError(void) { return tlsLastError; }

extern "C" void WINAPI SetLastError(DWORD err) { tlsLastError = err; }
