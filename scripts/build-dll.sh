#!/usr/bin/env bash
# build-dll.sh [DIR]: cross-builds the 32-bit Windows DLL DIR/sxlinkw2.dll (default DIR: build-win) with
# Debian's mingw-w64, with cJSON compiled in from Debian's cjson source package, then checks that the DLL
# exports exactly the names of exports/sxlinkw2.exports and exports/cjson.exports and needs no DLL of the
# toolchain. Runs as root (or with sudo) on a Debian machine; installs what it needs.
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$here/build-win"}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
cjson_version=1.7.15
objdump=i686-w64-mingw32-objdump
nm=i686-w64-mingw32-nm

fail() { echo "build-dll: FAILED: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

SXLINK_WITH_MINGW=1 bash "$here/scripts/setup.sh"

# ---- cJSON from Debian's source package ---------------------------------------------------------
# apt-get source needs deb-src entries. When the machine has none for cjson, add them in a file of our
# own, for the same archives and suites as the configured binary entries.
add_deb_src() {
  local list=/etc/apt/sources.list.d/sxlinkw2-deb-src.sources
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -e 's/^Types:.*$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$dir/deb-src.sources"
  else
    . /etc/os-release
    : "${VERSION_CODENAME:?no Debian suite configured}"
    cat >"$dir/deb-src.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME $VERSION_CODENAME-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $VERSION_CODENAME-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  echo "build-dll: adding deb-src entries in $list"
  $SUDO install -m 644 "$dir/deb-src.sources" "$list"
  $SUDO apt-get update -qq
}

cjson_src="$dir/cjson/cjson-$cjson_version"
if [ ! -f "$cjson_src/cJSON.c" ] || [ ! -f "$cjson_src/cJSON.h" ]; then
  have_src() { apt-cache showsrc cjson 2>/dev/null | grep "^Version: $cjson_version" >/dev/null; }
  if ! have_src; then
    add_deb_src
    have_src \
      || fail "no cjson $cjson_version source package in the configured Debian archives"
  fi
  rm -rf "$dir/cjson" && mkdir -p "$dir/cjson"
  # Unpacks with dpkg-source, Debian's patches applied.
  (cd "$dir/cjson" && apt-get source -qq cjson) || fail "apt-get source cjson"
  [ -f "$cjson_src/cJSON.c" ] || fail "the cjson source package did not unpack as $cjson_src"
fi
grep -q "CJSON_VERSION_MINOR 7" "$cjson_src/cJSON.h" && grep -q "CJSON_VERSION_PATCH 15" "$cjson_src/cJSON.h" \
  || fail "$cjson_src/cJSON.h is not cJSON $cjson_version"

# The cJSON interface is every CJSON_PUBLIC function of its header; the committed list must match it.
sed -n 's/^CJSON_PUBLIC([^)]*)[[:space:]*]*\(cJSON_[A-Za-z0-9_]*\)[[:space:]]*(.*/\1/p' "$cjson_src/cJSON.h" \
  | sort -u >"$dir/cjson-header.names"
[ -s "$dir/cjson-header.names" ] || fail "found no CJSON_PUBLIC functions in $cjson_src/cJSON.h"
names_of() { sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$@" | sort; }
if ! diff -u "$dir/cjson-header.names" <(names_of "$here/exports/cjson.exports") >"$dir/cjson-exports.diff"; then
  cat "$dir/cjson-exports.diff" >&2
  fail "exports/cjson.exports differs from the functions of $cjson_src/cJSON.h (- header, + list)"
fi

# ---- the DLL ------------------------------------------------------------------------------------
cmake -S "$here/windows" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" \
      -DSXLINK_CJSON_DIR="$cjson_src" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" || fail "the DLL did not build"
dll="$dir/sxlinkw2.dll"
[ -f "$dll" ] || fail "$dll was not built"

# ---- export table: exactly the listed names ----------------------------------------------------
"$objdump" -p "$dll" >"$dir/sxlinkw2.objdump"
sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$dir/sxlinkw2.objdump" \
  | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort >"$dir/exports.actual"
names_of "$here/exports/sxlinkw2.exports" "$here/exports/cjson.exports" >"$dir/exports.expected"
if [ -n "$(uniq -d "$dir/exports.expected")" ]; then
  fail "names listed twice in the export lists: $(uniq -d "$dir/exports.expected" | tr '\n' ' ')"
fi
if ! diff -u "$dir/exports.expected" "$dir/exports.actual" >"$dir/exports.diff"; then
  cat "$dir/exports.diff" >&2
  fail "the export table of $dll differs from the export lists (- listed only, + exported only)"
fi
grep -Eq "^Name[[:space:]]+[0-9a-f]+ sxlinkw2\.dll$" "$dir/sxlinkw2.objdump" || fail "the export directory does not name sxlinkw2.dll"

# Every export is __stdcall: its definition carries the @N of its argument bytes (the DLL keeps its
# symbol table). A definition that lost SXAPI would still link through the .def, as __cdecl.
"$nm" "$dll" | sed -n 's/^[0-9a-f]* T _\([A-Za-z0-9_]*\)@[0-9]*$/\1/p' | sort -u >"$dir/exports.stdcall"
[ -s "$dir/exports.stdcall" ] || fail "$dll has no symbol table to check the calling convention on"
not_stdcall=$(comm -23 "$dir/exports.expected" "$dir/exports.stdcall" | tr '\n' ' ')
[ -z "$not_stdcall" ] || fail "exports not defined __stdcall: $not_stdcall"

# ---- the DLL stands alone: it imports only from Windows' own DLLs ------------------------------
imports=$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' "$dir/sxlinkw2.objdump" | tr 'A-Z' 'a-z' | sort -u)
for lib in $imports; do
  case "$lib" in
    kernel32.dll|user32.dll|advapi32.dll|winmm.dll|shlwapi.dll|msvcrt.dll) ;;
    *) fail "$dll imports $lib, which is not part of Windows" ;;
  esac
done

echo "build-dll: $dll: $(wc -l <"$dir/exports.actual") exports match the lists" \
     "($(names_of "$here/exports/sxlinkw2.exports" | wc -l) library, $(names_of "$here/exports/cjson.exports" | wc -l) cJSON);" \
     "imports: $(echo $imports)"
