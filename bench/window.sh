#!/usr/bin/env bash
# Cold start (until the page's first script runs) and resident memory once the page has loaded:
# the wallet against a bare WebKitGTK window showing the same document, in the same run.
#   bench/window.sh BUILD_DIR
# Prints "cold-start ratio=R goal=1.05" and "page-memory ratio=R goal=1.05".
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
if [ -z "${DISPLAY:-}" ] && [ -z "${CORVANE_BENCH_XVFB:-}" ]; then
  exec env CORVANE_BENCH_XVFB=1 xvfb-run -a -s "-screen 0 1280x900x24" bash "$0" "$build"
fi
wallet=$build/bin/window_bench_wallet
bare=$build/bin/window_bench_bare
document=$(cat "$build/bench/window-document.txt")
[ -x "$wallet" ] && [ -x "$bare" ] && [ -f "$document" ] || { echo "window bench: programs not built in $build" >&2; exit 1; }
rounds=${CORVANE_BENCH_ROUNDS:-7}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Resident memory (kB) of a process and all its descendants (the web and network processes).
tree_rss() {
  local pid=$1 total=0 kb child
  kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
  total=$((total + ${kb:-0}))
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do
    total=$((total + $(tree_rss "$child")))
  done
  echo "$total"
}

# One cold run: prints "MICROSECONDS_TO_FIRST_SCRIPT RSS_KB".
one_run() {
  local home=$scratch/home-$RANDOM$RANDOM out=$scratch/out-$RANDOM$RANDOM start now pid ready=""
  mkdir -p "$home"
  start=$(date +%s%N)
  XDG_DATA_HOME=$home XDG_CACHE_HOME=$home/cache "$@" >"$out" 2>/dev/null &
  pid=$!
  for _ in $(seq 1 3000); do
    if grep -q '^READY' "$out" 2>/dev/null; then ready=$(date +%s%N); break; fi
    sleep 0.01
  done
  if [ -z "$ready" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; echo "window bench: $1 never ran its first script" >&2; return 1; fi
  sleep 2  # let the page finish loading and settle
  now=$(tree_rss "$pid")
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do kill "$child" 2>/dev/null || true; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$(((ready - start) / 1000)) $now"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

: >"$scratch/wallet"; : >"$scratch/bare"
one_run "$bare" "$document" >/dev/null  # warm the file cache for both
for i in $(seq 1 "$rounds"); do  # alternate which goes first
  if ((i % 2)); then
    one_run "$wallet" >>"$scratch/wallet"; one_run "$bare" "$document" >>"$scratch/bare"
  else
    one_run "$bare" "$document" >>"$scratch/bare"; one_run "$wallet" >>"$scratch/wallet"
  fi
done
wt=$(cut -d' ' -f1 "$scratch/wallet" | median); bt=$(cut -d' ' -f1 "$scratch/bare" | median)
wm=$(cut -d' ' -f2 "$scratch/wallet" | median); bm=$(cut -d' ' -f2 "$scratch/bare" | median)
echo "window: first script wallet=${wt}us bare=${bt}us; resident wallet=${wm}kB bare=${bm}kB (medians of $rounds)"
awk -v w="$wt" -v b="$bt" 'BEGIN {printf "cold-start ratio=%.3f goal=1.05\n", w / b}'
awk -v w="$wm" -v b="$bm" 'BEGIN {printf "page-memory ratio=%.3f goal=1.05\n", w / b}'
