#!/usr/bin/env bash
# Builds the library and the demo host program, nothing else, and runs the demo against the
# simulated card.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DSXLINK_BENCH=OFF >/dev/null
cmake --build "$here/build" --parallel "$(nproc)" --target demo
"$here/build/demo"
