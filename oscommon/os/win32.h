/* The one door to the operating system for the library's code. */
#ifndef SXLINK_WIN32_H
#define SXLINK_WIN32_H

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shlwapi.h>
#include <mmsystem.h>
#else
#include "sxwin32.h"
#endif

#endif
