#!/usr/bin/env bash
# Builds everything and runs every test. With --sanitize: the AddressSanitizer and
# UndefinedBehaviorSanitizer build; with --tsan: the ThreadSanitizer build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# demo.sh configures build/ without the benchmarks; this build is of everything, so it asks for them.
dir="$here/build"; opts=(-DSXLINK_BENCH=ON); label=""
case "${1:-}" in
  --sanitize) dir="$here/build-asan"; opts=(-DSXLINK_SANITIZE=ON -DSXLINK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug) ;;
  --tsan) dir="$here/build-tsan"; opts=(-DSXLINK_TSAN=ON -DSXLINK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug); label="-R ^Threaded" ;;
  "") ;;
  *) echo "usage: test.sh [--sanitize|--tsan]" >&2; exit 2 ;;
esac
bash "$here/scripts/build.sh" "$dir" "${opts[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300 $label
