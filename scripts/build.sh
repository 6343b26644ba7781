#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures (once) and builds everything into DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
