#!/usr/bin/env bash
# bench.sh [benchmark options...]: builds in Release (into build-release/, or $SXLINK_BENCH_DIR)
# and runs every benchmark of bench/ with the options given (for example
# --benchmark_filter=Library or --benchmark_repetitions=7). Each bench runs five repetitions unless
# told otherwise and ends with the ratios it stands for, from the medians of its repetitions.
#
# Threads run on whatever cores the system gives them. SXLINK_BENCH_CPUS=LIST (a taskset list such
# as 0 or 2-5) pins every bench to those cores instead; SXLINK_BENCH_ONLY=NAME runs one bench
# (frame_path, channel_pairs, ...).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir="${SXLINK_BENCH_DIR:-$here/build-release}"
bash "$here/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DSXLINK_BENCH=ON
pin=()
if [ -n "${SXLINK_BENCH_CPUS:-}" ]; then
  pin=(taskset -c "$SXLINK_BENCH_CPUS")
fi
for b in "$dir"/bench/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  [ -z "${SXLINK_BENCH_ONLY:-}" ] || [ "$name" = "bench_$SXLINK_BENCH_ONLY" ] || continue
  # The machine may be shared: the load beside each run says how far to trust its figures.
  echo "== $name (load average $(cut -d' ' -f1-3 /proc/loadavg)${pin:+, pinned to cores $SXLINK_BENCH_CPUS})"
  "${pin[@]}" "$b" "$@"
done
