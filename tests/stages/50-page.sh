#!/usr/bin/env bash
# The page stage: the lint of the page and its tests, the page's unit tests, then the end-to-end
# tests in Chromium against a local chain node (chain id 137), the fake rail and the real command
# dispatcher; last the real window under Xvfb: the gate flow, and a lease and a Slack reply through kills of every process. Everything started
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

# Each test and hook is bounded by itself (harness/bound.mjs, preloaded into every test file);
# a file's bound is only a backstop, far above the longest file's time on 2 busy cores. A file
# ends once its tests and hooks have: a server a failed test left open does not hold it.
bound=(--import "$root/tests/page/harness/bound.mjs" --test-force-exit)
file_bound_ms=1200000

echo "-- page unit tests"
node "${bound[@]}" --test --test-timeout="$file_bound_ms" tests/page/unit/

. tests/fakes/chain-node.sh
start_chain_node "$work/chain.log"

echo "-- page end-to-end tests (Chromium)"
node "${bound[@]}" --test --test-concurrency=1 --test-timeout="$file_bound_ms" tests/page/e2e/

echo "-- the real window (WebKitGTK under Xvfb)"
probe=${CORVANE_PAGE_WINDOW_PROBE:-}
if [ -z "$probe" ]; then
  for dir in build build-page; do
    if [ -x "$dir/bin/page_window_probe" ]; then probe=$root/$dir/bin/page_window_probe; break; fi
  done
fi
[ -n "$probe" ] || { echo "50-page: page_window_probe is not built" >&2; exit 1; }
# The probe's page is built against a rail on a fixed port (settings.window.json): stages running
# side by side take turns here.
CORVANE_PAGE_WINDOW_PROBE=$probe flock /tmp/corvane-page-window.lock dbus-run-session -- xvfb-run -a node "${bound[@]}" --test --test-timeout="$file_bound_ms" tests/page/window/
