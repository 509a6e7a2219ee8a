# Sourced by the scripts that need a local chain node of their own (chain id 137):
#   start_chain_node LOG_FILE
# starts the node on a free loopback port in a process group of its own, waits until it answers,
# and sets chain_group (the group to kill on exit) and CORVANE_CHAIN_URL (exported). A port taken
# by another socket between its choice and the node's start is chosen again.
start_chain_node() {
  local log=$1 port attempt
  for attempt in 1 2 3; do
    port=$(node tests/page/harness/free-port.mjs)
    HARDHAT_DISABLE_TELEMETRY_PROMPT=true setsid node_modules/.bin/hardhat --config tests/fakes/hardhat.config.cjs node \
      --hostname 127.0.0.1 --port "$port" >"$log" 2>&1 &
    chain_group=$!
    # waited for while it runs: minutes on a busy machine
    for _ in $(seq 1 600); do
      if curl -s -m 1 -X POST -H 'Content-Type: application/json' \
          -d '{"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":[]}' "http://127.0.0.1:$port/" | grep -q '"0x89"'; then
        export CORVANE_CHAIN_URL=http://127.0.0.1:$port
        return 0
      fi
      kill -0 "$chain_group" 2>/dev/null || break
      sleep 0.2
    done
    if kill -0 "$chain_group" 2>/dev/null; then
      echo "the local chain node did not answer" >&2
      return 1
    fi
    grep -q EADDRINUSE "$log" || break
  done
  cat "$log" >&2
  return 1
}
