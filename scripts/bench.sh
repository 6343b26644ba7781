#!/usr/bin/env bash
# bench.sh [benchmark options...]: builds in Release (into build-release/, or $SXLINK_BENCH_DIR)
# and runs every benchmark of bench/ with the options given (for example
# --benchmark_filter=Library or --benchmark_repetitions=5).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir="${SXLINK_BENCH_DIR:-$here/build-release}"
bash "$here/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DSXLINK_BENCH=ON
for b in "$dir"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
