#!/usr/bin/env bash
# check.sh BUILD SOURCE CC CXX [FLAGS]: the library as a host's own build takes it, from an install.
# Installs BUILD into a temporary prefix; then, with the build and source trees out of sight (an
# empty file system mounted over each, in a mount namespace of its own), builds host.c by the CMake
# package and by pkg-config, and examples/demo.cpp by pkg-config with no definitions of its own,
# and runs them on the default simulated card. FLAGS (a sanitizer's) go to every compile and link,
# as the installed library was built with them.
set -euo pipefail
export LC_ALL=C
fail() { echo "install check: FAILED: $*" >&2; exit 1; }

# ---- the hosts, built from the install alone ------------------------------------------------
# hosts TMP PREFIX CC CXX FLAGS
hosts() {
  local tmp=$1 prefix=$2 cc=$3 cxx=$4 flags=$5
  local lib; lib=$(dirname "$(find "$prefix" -name libsxlinkw2.so)")
  # Named objects of their own, so that test processes running beside them are not other openers.
  export SXLINK_OBJECT_NAMESPACE="install-check-$$"
  unset SXLINK_DEBUG LD_LIBRARY_PATH
  local want; want=$(printf '2 channels\n0: SX Dual FD #0 (Channel 0)\n1: SX Dual FD #0 (Channel 1)')

  # run NAME PROGRAM ARGS...: runs it, its output in TMP/NAME.out; the library and its stand-in
  # must be the installed ones.
  run() {
    local name=$1; shift
    local status=0
    LD_DEBUG=libs LD_DEBUG_OUTPUT="$tmp/$name.ld" "$@" >"$tmp/$name.out" 2>&1 || status=$?
    [ "$status" -eq 0 ] || { cat "$tmp/$name.out" >&2; fail "$name exited with status $status"; }
    local so loaded
    for so in libsxlinkw2.so libsxsystem.so; do
      loaded=$(sed -n "s|.*calling init: \(.*/$so\)\$|\1|p" "$tmp/$name.ld".* | head -1)
      [ -n "$loaded" ] || fail "$name did not load $so"
      [ "$(realpath -m "$loaded")" = "$(realpath "$lib/$so")" ] || fail "$name loaded $loaded, not the installed $so"
    done
  }

  # By the CMake package: find_package(sxlinkw2) and sxlinkw2::sxlinkw2.
  cmake -S "$tmp/host" -B "$tmp/by-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" >"$tmp/by-cmake.log" 2>&1 \
    && cmake --build "$tmp/by-cmake" >>"$tmp/by-cmake.log" 2>&1 \
    || { cat "$tmp/by-cmake.log" >&2; fail "the host did not build by the CMake package"; }
  run by-cmake "$tmp/by-cmake/host"
  [ "$(cat "$tmp/by-cmake.out")" = "$want" ] || { cat "$tmp/by-cmake.out" >&2; fail "the host built by the CMake package lists other channels"; }

  # By pkg-config: its cflags and libs, and libdir for the run path.
  export PKG_CONFIG_PATH="$lib/pkgconfig"
  local libdir; libdir=$(pkg-config --variable=libdir sxlinkw2)
  [ "$(realpath -m "$libdir")" = "$(realpath "$lib")" ] || fail "pkg-config's libdir $libdir is not $lib"
  # shellcheck disable=SC2046,SC2086
  "$cc" $flags -Wall -Wextra -Werror "$tmp/host/host.c" $(pkg-config --cflags sxlinkw2) -o "$tmp/by-pkg-config" \
        $(pkg-config --libs sxlinkw2) -Wl,-rpath,"$libdir" || fail "the host did not build by pkg-config"
  run by-pkg-config "$tmp/by-pkg-config"
  [ "$(cat "$tmp/by-pkg-config.out")" = "$want" ] || { cat "$tmp/by-pkg-config.out" >&2; fail "the host built by pkg-config lists other channels"; }

  # The demo: the header from pkg-config, the library loaded by path.
  # shellcheck disable=SC2046,SC2086
  "$cxx" $flags -Wall -Wextra -Werror "$tmp/host/demo.cpp" $(pkg-config --cflags sxlinkw2) -o "$tmp/demo" -ldl \
    || fail "examples/demo.cpp did not build by pkg-config"
  run demo "$tmp/demo" "$libdir/libsxlinkw2.so"
  grep -q "received 40 in order, every byte as sent" "$tmp/demo.out" || { cat "$tmp/demo.out" >&2; fail "the demo's frames did not come across"; }
}

if [ "${1:-}" = --hidden ]; then # TMP PREFIX CC CXX FLAGS TREE...: in the mount namespace
  tmp=$2 prefix=$3 cc=$4 cxx=$5 flags=$6; shift 6
  for tree in "$@"; do
    mount -t tmpfs -o size=1m sxlinkw2-hidden "$tree" || fail "cannot hide $tree"
    [ -z "$(ls -A "$tree")" ] || fail "$tree is still there"
  done
  hosts "$tmp" "$prefix" "$cc" "$cxx" "$flags"
  exit 0
fi

[ $# -ge 4 ] || { echo "usage: check.sh BUILD SOURCE CC CXX [FLAGS]" >&2; exit 2; }
build=$(cd "$1" && pwd -P); src=$(cd "$2" && pwd -P); cc=$3; cxx=$4; flags=${5:-}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/sxlinkw2-install.XXXXXX"); tmp=$(cd "$tmp" && pwd -P)
trap '[ -n "${SXLINK_KEEP_INSTALL_CHECK:-}" ] || rm -rf "$tmp"' EXIT
case "$tmp/" in "$build/"* | "$src/"*) fail "the temporary directory $tmp lies in a tree that it hides" ;; esac
prefix=$tmp/prefix

# ---- the install ------------------------------------------------------------------------------
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log" >&2; fail "cmake --install"; }
lib=$(dirname "$(find "$prefix" -name libsxlinkw2.so)")
for f in include/sxlinkw2.h "${lib#"$prefix"/}"/libsxsystem.so "${lib#"$prefix"/}"/pkgconfig/sxlinkw2.pc \
         "${lib#"$prefix"/}"/cmake/sxlinkw2/sxlinkw2Config.cmake; do
  [ -f "$prefix/$f" ] || fail "the install has no $f"
done
# The libraries find each other beside themselves; nothing installed names the trees.
readelf -d "$lib/libsxlinkw2.so" | grep -q 'Library runpath: \[\$ORIGIN\]$' || fail "libsxlinkw2.so's run path is not \$ORIGIN"
for so in "$lib"/*.so; do
  ! readelf -d "$so" | grep -E 'R(UN)?PATH' | grep -qF -e "$build" -e "$src" || fail "$so's run path names the build or source tree"
done
if named=$(grep -rlIF -e "$build" -e "$src" "$prefix"); then
  fail "installed files name the build or source tree: $named"
fi

mkdir "$tmp/host"
cp "$src/tests/host/install/CMakeLists.txt" "$src/tests/host/install/host.c" "$src/examples/demo.cpp" "$tmp/host/"
cp "$0" "$tmp/check.sh"

# ---- the hosts, with the trees out of sight ----------------------------------------------------
# The build tree may lie in the source tree: it is hidden first.
if unshare --user --map-root-user --mount true 2>/dev/null; then
  unshare --user --map-root-user --mount bash "$tmp/check.sh" --hidden "$tmp" "$prefix" "$cc" "$cxx" "$flags" "$build" "$src"
elif [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  unshare --mount --propagation private bash "$tmp/check.sh" --hidden "$tmp" "$prefix" "$cc" "$cxx" "$flags" "$build" "$src"
else
  # No mount namespace here: the trees stay in sight, and the checks of what each host loaded
  # (the installed libraries) and of what the install names stand alone.
  echo "install check: no mount namespace here to hide the trees in; the hosts run beside them"
  hosts "$tmp" "$prefix" "$cc" "$cxx" "$flags"
fi
echo "install check: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
echo "install check: host by the CMake package, host by pkg-config and the demo ran on the installed library"
