#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing. Safe to run again.
set -euo pipefail
need=(cmake g++ ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcjson-dev clang
      libclang-rt-14-dev binutils)
if [ "${SXLINK_WITH_MINGW:-0}" = 1 ]; then need+=(g++-mingw-w64-i686 dpkg-dev); fi
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq "${missing[@]}"
fi
