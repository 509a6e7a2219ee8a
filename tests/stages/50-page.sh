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

echo "-- page unit tests"
node --test --test-timeout=120000 tests/page/unit/

port=$(node tests/page/harness/free-port.mjs)
export HARDHAT_DISABLE_TELEMETRY_PROMPT=true
setsid node_modules/.bin/hardhat --config tests/fakes/hardhat.config.cjs node --hostname 127.0.0.1 --port "$port" \
  >"$work/chain.log" 2>&1 &
node_group=$!
for _ in $(seq 1 100); do
  if curl -s -m 1 -X POST -H 'Content-Type: application/json' \
      -d '{"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":[]}' "http://127.0.0.1:$port/" | grep -q '"0x89"'; then
    break
  fi
  kill -0 "$node_group" 2>/dev/null || { cat "$work/chain.log" >&2; exit 1; }
  sleep 0.2
done
export CORVANE_CHAIN_URL=http://127.0.0.1:$port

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
CORVANE_PAGE_WINDOW_PROBE=$probe xvfb-run -a node --test tests/page/window/
