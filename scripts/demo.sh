#!/usr/bin/env bash
# Builds the library and runs the demo host program against the simulated card.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh" "$here/build" -DSXLINK_BENCH=OFF
"$here/build/demo"
