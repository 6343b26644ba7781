# Cross toolchain for the 32-bit Windows DLL: Debian's mingw-w64 for i686 (g++-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(SXLINK_MINGW_PREFIX i686-w64-mingw32 CACHE STRING "Target triplet of the mingw-w64 tools")
# The win32 thread model: the library threads through the Win32 API itself, and this model's runtime
# needs no winpthread DLL beside ours.
find_program(SXLINK_MINGW_CC NAMES ${SXLINK_MINGW_PREFIX}-gcc-win32 ${SXLINK_MINGW_PREFIX}-gcc REQUIRED)
find_program(SXLINK_MINGW_CXX NAMES ${SXLINK_MINGW_PREFIX}-g++-win32 ${SXLINK_MINGW_PREFIX}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${SXLINK_MINGW_CC})
set(CMAKE_CXX_COMPILER ${SXLINK_MINGW_CXX})
set(CMAKE_RC_COMPILER ${SXLINK_MINGW_PREFIX}-windres)
set(CMAKE_AR ${SXLINK_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${SXLINK_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${SXLINK_MINGW_PREFIX}-objdump CACHE FILEPATH "")

# Headers and libraries come from the toolchain's own sysroot, never from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${SXLINK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
