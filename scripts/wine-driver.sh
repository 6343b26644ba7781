#!/usr/bin/env bash
# wine-driver.sh [BUILD_DIR] [WIN_DIR]: runs the Windows DLL against the simulated card as a
# kernel-mode driver, under wine. Builds windows/driver (carddrv.sys, demo.exe, driver_check.exe)
# into WIN_DIR/driver (WIN_DIR default build-win/, with the DLL from scripts/build-dll.sh), starts
# the driver as a service in a fresh 32-bit prefix there, runs the demo (frames from one channel
# to the other) and the driver check, and compares the check's transcript with the Linux
# library's against the card of libsxsystem (BUILD_DIR, default build/). Two things wine cannot deliver are the known
# exceptions, each side's lines checked on their own: notifications (wine runs the driver in
# another process, winedevice.exe, where the caller's event handles name nothing, so the driver
# cannot set the library's events), and a second open of a channel beside another (wine gives a
# handle for a create that the driver refused, so the library does not fall back to an open
# without init access, and the driver refuses that handle's requests as access denied).
# Installs wine when it is missing; leaves no wineserver running. The library's debug output
# under wine: WINEDEBUG=-all,+debugstr (printed here when a run fails).
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
win=${2:-"$here/build-win"}
fail() { echo "wine-driver: FAILED: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
start=$(date +%s.%N)

[ -f "$build/libsxlinkw2.so" ] || bash "$here/scripts/build.sh" "$build"
[ -f "$win/sxlinkw2.dll" ] || bash "$here/scripts/build-dll.sh" "$win"
build=$(cd "$build" && pwd); win=$(cd "$win" && pwd)

# ---- wine: the 32-bit loader has to be named, plain wine brings the 64-bit one only ------------
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
if ! installed wine || ! installed wine32:i386; then
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
  echo "wine-driver: installing wine and wine32:i386"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends wine wine32:i386 >/dev/null
fi

# ---- the driver and the programs ------------------------------------------------------------------
out="$win/driver"
cmake -S "$here/windows/driver" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$out" --parallel "$(nproc)" >"$out/build.log" 2>&1 || { cat "$out/build.log" >&2; fail "windows/driver did not build"; }
imports=$(i686-w64-mingw32-objdump -p "$out/carddrv.sys" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
[ "$imports" = "hal.dll ntoskrnl.exe " ] || fail "carddrv.sys imports $imports: a driver may import only the kernel and the HAL"
run="$out/run"
rm -rf "$run" && mkdir -p "$run"
cp "$win/sxlinkw2.dll" "$out/demo.exe" "$out/driver_check.exe" "$run/"

gcc -std=c11 -Wall -Wextra -Werror -D_POSIX_C_SOURCE=200809L -I"$here/include" -I"$here/platform/include" \
    "$here/tests/winhost/driver_check.c" -o "$out/driver_check" -L"$build" -lsxsystem -Wl,-rpath,"$build" -ldl \
  || fail "the Linux driver check did not build"
# Named objects of its own, so that test processes running beside it are not other openers.
SXLINK_OBJECT_NAMESPACE="wine-driver-$$" "$out/driver_check" "$build/libsxlinkw2.so" >"$out/linux.txt" 2>"$out/linux.err" \
  || { cat "$out/linux.txt" "$out/linux.err" >&2; fail "the Linux driver check failed"; }

# ---- a fresh prefix with the driver started -----------------------------------------------------------
# winedevice.exe keeps inherited descriptors open: every wine command reads /dev/null and writes to files.
export WINEPREFIX="$out/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
trap '{ wineserver -k; wineserver -w; } >/dev/null 2>&1 </dev/null || true' EXIT
wineserver -k >/dev/null 2>&1 </dev/null || true
rm -rf "$WINEPREFIX"
w() { wine "$@" </dev/null >>"$out/wine.log" 2>&1; }
: >"$out/wine.log"
w cmd /c exit || fail "wine did not make the prefix (see $out/wine.log)"
cp "$out/carddrv.sys" "$WINEPREFIX/drive_c/windows/system32/drivers/"
w sc create carddrv type= kernel start= demand binPath= 'C:\windows\system32\drivers\carddrv.sys' \
  || fail "sc create carddrv (see $out/wine.log)"
# A service starts on a server of its own: the one left from making the prefix fails it silently.
wineserver -k >/dev/null 2>&1 </dev/null || true
wineserver -p >/dev/null 2>&1 </dev/null
wine sc start carddrv </dev/null >"$out/sc-start.log" 2>&1 || true
grep -q "STATE.*RUNNING" "$out/sc-start.log" || { cat "$out/sc-start.log" >&2; fail "the driver did not start"; }

debug_output() {
  echo "---- the library's debug output under wine (WINEDEBUG=-all,+debugstr) ----" >&2
  (cd "$run" && WINEDEBUG=-all,+debugstr timeout 60 wine "$@") </dev/null 2>&1 >/dev/null \
    | grep 'debugstr' | head -200 >&2 || true
}
wine_run() { # NAME PROGRAM ARGS...: the transcript in $out/NAME.txt
  local name=$1; shift
  local status=0
  (cd "$run" && timeout 120 wine "$@") </dev/null >"$out/$name.raw" 2>"$out/$name.err" || status=$?
  tr -d '\r' <"$out/$name.raw" >"$out/$name.txt"
  if [ "$status" -ne 0 ]; then
    cat "$out/$name.txt" "$out/$name.err" >&2; debug_output "$@"
    fail "$* failed under wine (exit status $status)"
  fi
}

# ---- the demo: frames from one channel to the other ----------------------------------------------------
wine_run demo demo.exe sxlinkw2.dll
grep -q "^2 channels$" "$out/demo.txt" || fail "the demo did not find the card's two channels"
grep -q "received 40 in order, every byte as sent" "$out/demo.txt" || { cat "$out/demo.txt" >&2; fail "the demo's frames did not come across"; }

# ---- the driver check, compared with Linux -------------------------------------------------------------
wine_run check driver_check.exe sxlinkw2.dll
# What wine cannot deliver, each side's lines as they must read: notifications, and a second open
# beside another, whose refused init open still gives a handle under wine, so that its requests are
# refused as access denied (counted as success) where Linux and Windows fall back to an open
# without init access.
known='^(notification by |second open )'
expect_lines() { # SIDE FILE LINE...: every LINE is in FILE
  local side=$1 file=$2; shift 2
  for l in "$@"; do
    grep -qxF "$l" "$file" || { grep -E "$known" "$file" >&2; fail "$side: expected the line '$l'; compare with the other side again and update this script's note"; }
  done
}
expect_lines Linux "$out/linux.txt" \
  "notification by callback: arrives, host handle 11, context 77, events 0x1" \
  "notification by window message: arrives, host handle 11, parameter 32000" \
  "second open of channel 0 beside another: opens; bus on 0, output mode 0, a frame written 0, the other channel reads it: yes" \
  "second open with access errors reported (0): bus on 0, output mode 0"
expect_lines wine "$out/check.txt" \
  "notification by callback: none within 1 s" \
  "notification by window message: none within 1 s" \
  "second open of channel 0 beside another: opens; bus on 0, output mode 0, a frame written 0, the other channel reads it: no" \
  "second open with access errors reported (0): bus on -31, output mode -31"
if ! diff -u <(grep -Ev "$known" "$out/linux.txt") <(grep -Ev "$known" "$out/check.txt") >"$out/check.diff"; then
  cat "$out/check.diff" >&2; debug_output driver_check.exe sxlinkw2.dll
  fail "the driver check under wine answers differently from the Linux library (- Linux, + wine)"
fi
wineserver -k >/dev/null 2>&1 </dev/null || true
echo "wine-driver: carddrv.sys started; the demo: $(grep -o 'sent 40 frames.*every byte as sent' "$out/demo.txt");" \
     "$(grep -Evc "$known" "$out/check.txt") answers of the driver check equal the Linux library's" \
     "(under wine: no notifications; a second open's requests refused as access denied, counted as success);" \
     "$(printf '%.1f' "$(echo "$(date +%s.%N) - $start" | bc)") s"
