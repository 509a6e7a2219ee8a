#!/usr/bin/env bash
# Fuzzes the sealed-record and account-index readers for a bounded time (about a minute)
# in a clang build of only the fuzz target (build-fuzz/).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
seconds=${CORVANE_FUZZ_SECONDS:-60}

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCORVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzz_keystore_reader -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# New inputs go to the scratch corpus; the committed seeds are only read.
status=0
timeout $((seconds + 60)) build-fuzz/bin/fuzz_keystore_reader \
  -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=4096 \
  -dict=tests/fuzz/keystore.dict -artifact_prefix="$work/" -print_final_stats=1 \
  "$work" tests/fuzz/seeds >"$work/fuzz.log" 2>&1 || status=$?
grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb)' "$work/fuzz.log" || true
if [ "$status" -ne 0 ]; then
  tail -n 40 "$work/fuzz.log"
  for f in "$work"/crash-* "$work"/timeout-* "$work"/leak-* "$work"/oom-*; do
    [ -e "$f" ] && { echo "failing input $f:"; od -c "$f" | head -20; }
  done
  exit "$status"
fi
