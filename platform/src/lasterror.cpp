// The calling thread's last error, as GetLastError reports it.
#include "sxwin32.h"

namespace {
thread_local DWORD tlsLastError = 0;
}

extern "C" DWORD WINAPI GetLastError(void) { return tlsLastError; }

extern "C" void WINAPI SetLastError(DWORD err) { tlsLastError = err; }
