#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (SXLINK_FUZZ_SECONDS,
# default 60) from its seed corpus; any crash or sanitizer report fails the run, and so does a
# target whose memory passes 1 GiB: runs must not keep what they made (the sanitizers' own
# quarantine of freed memory levels off at 256 MiB).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir="$here/build-fuzz"
seconds=${SXLINK_FUZZ_SECONDS:-60}
bash "$here/scripts/setup.sh"
CC=clang CXX=clang++ cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSXLINK_FUZZ=ON -DSXLINK_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
for target in fuzz_analyzer_packet fuzz_driver_replies fuzz_driver_lifecycle; do
  cmake --build "$dir" --target "$target"
  corpus=$(mktemp -d)
  trap 'rm -rf "$corpus"' EXIT
  seeds="$here/fuzz/corpus/${target#fuzz_}"
  if [ -d "$seeds" ]; then cp "$seeds"/* "$corpus"/; fi
  mkdir -p "$dir/artifacts"
  log="$dir/$target.log"
  echo "fuzz: $target for ${seconds}s"
  if ! "$dir/fuzz/$target" "$corpus" -max_total_time="$seconds" -max_len=9000 -close_fd_mask=3 -rss_limit_mb=1024 \
      -artifact_prefix="$dir/artifacts/$target-" -print_final_stats=1 >"$log" 2>&1; then
    echo "fuzz: $target failed; the end of $log:"
    tail -n 80 "$log"
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' "$log" || true
  echo "fuzz: $target: no crash, no sanitizer report"
  rm -rf "$corpus"
done
