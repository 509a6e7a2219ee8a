#!/usr/bin/env bash
# The page stage: the lint of the page and its tests, the page's unit tests, then the end-to-end
# tests in Chromium against a local chain node (chain id 137), the fake rail and the real command
# dispatcher; last the same gate flow once inside the real window under Xvfb. Everything started
# here is stopped on exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

work=$(mktemp -d)
chain_group=""
cleanup() {
  if [ -n "$chain_group" ]; then kill -- "-$chain_group" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

dispatch=${CORVANE_DISPATCH:-}
if [ -z "$dispatch" ]; then
  for dir in build build-page; do
    if [ -x "$dir/bin/corvane-dispatch" ]; then dispatch=$root/$dir/bin/corvane-dispatch; break; fi
  done
fi
[ -n "$dispatch" ] || { echo "50-page: corvane-dispatch is not built" >&2; exit 1; }
export CORVANE_DISPATCH=$dispatch

echo "-- lint of the page and its tests"
node_modules/.bin/eslint page tests/page bench/ledger

echo "-- page unit tests"
node --test --test-timeout=120000 tests/page/unit/

. tests/fakes/chain-node.sh
start_chain_node "$work/chain.log"

echo "-- page end-to-end tests (Chromium)"
node --test --test-concurrency=1 --test-timeout=180000 tests/page/e2e/

echo "-- the gate inside the real window (WebKitGTK under Xvfb)"
probe=${CORVANE_PAGE_WINDOW_PROBE:-}
if [ -z "$probe" ]; then
  for dir in build build-page; do
    if [ -x "$dir/bin/page_window_probe" ]; then probe=$root/$dir/bin/page_window_probe; break; fi
  done
fi
[ -n "$probe" ] || { echo "50-page: page_window_probe is not built" >&2; exit 1; }
CORVANE_PAGE_WINDOW_PROBE=$probe dbus-run-session -- xvfb-run -a node --test tests/page/window/
