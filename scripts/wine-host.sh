#!/usr/bin/env bash
# wine-host.sh [BUILD_DIR] [WIN_DIR]: runs the Windows DLL as a host sees it, under wine.
# Builds tests/winhost/host_check.c twice, for Linux against BUILD_DIR/libsxlinkw2.so (default
# build/) and with mingw against WIN_DIR/sxlinkw2.dll (default build-win/), runs both with no card
# driver, and fails when the Windows run fails a check or answers any call differently. Then runs
# WIN_DIR/estimate_check.exe (the bitrate estimate of the DLL's own objects against the
# straightforward computation) and fails when any estimate differs.
# Installs wine (wine32 for i386) when it is missing; runs in a 32-bit prefix inside WIN_DIR and
# leaves no wineserver running. On a failure it shows the library's debug output under wine,
# which is also how to read it by hand: WINEDEBUG=-all,+debugstr shows OutputDebugStringA.
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
win=${2:-"$here/build-win"}
fail() { echo "wine-host: FAILED: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

[ -f "$build/libsxlinkw2.so" ] || bash "$here/scripts/build.sh" "$build"
[ -f "$win/sxlinkw2.dll" ] || bash "$here/scripts/build-dll.sh" "$win"
build=$(cd "$build" && pwd); win=$(cd "$win" && pwd)

# ---- wine: the 32-bit loader has to be named, plain wine brings the 64-bit one only ------------
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
if ! installed wine || ! installed wine32:i386; then
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "wine-host: adding the i386 architecture"
    $SUDO dpkg --add-architecture i386
  fi
  echo "wine-host: installing wine and wine32:i386"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends wine wine32:i386 >/dev/null
fi

# ---- the two host programs ---------------------------------------------------------------------
out="$win/winhost"
mkdir -p "$out"
names_of() { sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$@"; }
{
  echo "/* Made by scripts/wine-host.sh from the export lists. */"
  echo "static const char *const kExportNames[] = {"
  names_of "$here/exports/sxlinkw2.exports" "$here/exports/cjson.exports" | sed 's/.*/    "&",/'
  echo "    0};"
} >"$out/host_check_names.h"
flags=(-std=c11 -Wall -Wextra -Werror -I"$here/include" -I"$out")
gcc "${flags[@]}" -O1 "$here/tests/winhost/host_check.c" -o "$out/host_check" \
    -L"$build" -lsxsystem -Wl,-rpath,"$build" -ldl || fail "the Linux host program did not build"
# No optimisation and a frame pointer: locals stay reachable however a wrong callee leaves the stack.
i686-w64-mingw32-gcc "${flags[@]}" -O0 -fno-omit-frame-pointer "$here/tests/winhost/host_check.c" \
    -o "$out/host_check.exe" || fail "the Windows host program did not build"
cp "$win/sxlinkw2.dll" "$out/"

# ---- run both ----------------------------------------------------------------------------------
"$out/host_check" "$build/libsxlinkw2.so" >"$out/linux.txt" 2>"$out/linux.err" \
  || { cat "$out/linux.txt" "$out/linux.err"; fail "the Linux run failed"; }

export WINEPREFIX="$out/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
trap 'wineserver -k 2>/dev/null || true' EXIT
start=$(date +%s.%N)
status=0
(cd "$out" && wine host_check.exe sxlinkw2.dll) >"$out/wine.raw" 2>"$out/wine.err" || status=$?
tr -d '\r' <"$out/wine.raw" >"$out/wine.txt"
debug_output() {
  echo "---- the library's debug output under wine (WINEDEBUG=-all,+debugstr) ----" >&2
  (cd "$out" && WINEDEBUG=-all,+debugstr wine host_check.exe sxlinkw2.dll) 2>&1 >/dev/null \
    | grep 'debugstr' | head -200 >&2 || true
}
if [ "$status" -ne 0 ]; then
  cat "$out/wine.txt" "$out/wine.err" >&2; debug_output
  fail "the host program failed under wine (exit status $status)"
fi
grep -q "^stack check: sees a __cdecl call" "$out/wine.err" || fail "the stack check did not run under wine"
if ! diff -u "$out/linux.txt" "$out/wine.txt" >"$out/transcript.diff"; then
  cat "$out/transcript.diff" >&2; debug_output
  fail "the DLL under wine answers differently from the Linux library (- Linux, + wine)"
fi

# ---- the bitrate estimate as the DLL's own objects compute it ----------------------------------
[ -f "$win/estimate_check.exe" ] || fail "$win/estimate_check.exe is missing: scripts/build-dll.sh builds it"
(cd "$win" && wine estimate_check.exe) >"$out/estimate.raw" 2>&1 || status=$?
tr -d '\r' <"$out/estimate.raw" >"$out/estimate.txt"
if [ "$status" -ne 0 ]; then
  cat "$out/estimate.txt" >&2
  fail "the DLL's bitrate estimate differs from the straightforward computation (exit status $status)"
fi

echo "wine-host: $(wc -l <"$out/wine.txt") answers under wine equal the Linux library's;" \
     "$(tail -1 "$out/estimate.txt");" \
     "$(grep "^exports:" "$out/wine.txt");" \
     "$(printf '%.1f' "$(echo "$(date +%s.%N) - $start" | bc)") s"
