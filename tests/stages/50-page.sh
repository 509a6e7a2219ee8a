#!/usr/bin/env bash
# The page stage: the lint of the page and its tests, the page's unit tests, then the end-to-end
# tests in Chromium against a local chain node (chain id 137), the fake rail and the real command
# dispatcher; last the same gate flow once inside the real window under Xvfb. Everything started
# here is stopped on exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

work=$(mktemp -d)
node_group=""
cleanup() {
  if [ -n "$node_group" ]; then kill -- "-$node_group" 2>/dev/null || true; fi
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
node_modules/.bin/eslint page tests/page

# Each test and hook is bounded by itself (harness/bound.mjs, preloaded into every test file);
# a file's bound is only a backstop, far above the longest file's time on 2 busy cores.
bound=(--import "$root/tests/page/harness/bound.mjs")
file_bound_ms=1200000

echo "-- page unit tests"
node "${bound[@]}" --test --test-timeout="$file_bound_ms" tests/page/unit/

port=$(node tests/page/harness/free-port.mjs)
export HARDHAT_DISABLE_TELEMETRY_PROMPT=true
setsid node_modules/.bin/hardhat --config tests/fakes/hardhat.config.cjs node --hostname 127.0.0.1 --port "$port" \
  >"$work/chain.log" 2>&1 &
node_group=$!
# the node's start is waited for while it runs, for minutes on a busy machine
chain_up=""
for _ in $(seq 1 600); do
  if curl -s -m 1 -X POST -H 'Content-Type: application/json' \
      -d '{"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":[]}' "http://127.0.0.1:$port/" | grep -q '"0x89"'; then
    chain_up=1; break
  fi
  kill -0 "$node_group" 2>/dev/null || { cat "$work/chain.log" >&2; exit 1; }
  sleep 0.2
done
[ -n "$chain_up" ] || { echo "50-page: the chain node did not answer" >&2; cat "$work/chain.log" >&2; exit 1; }
export CORVANE_CHAIN_URL=http://127.0.0.1:$port

echo "-- page end-to-end tests (Chromium)"
node "${bound[@]}" --test --test-concurrency=1 --test-timeout="$file_bound_ms" tests/page/e2e/

echo "-- the gate inside the real window (WebKitGTK under Xvfb)"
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
