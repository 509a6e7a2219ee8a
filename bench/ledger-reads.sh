#!/usr/bin/env bash
# The payment ledger's reads against a local chain node of its own: the reads one look needs to
# settle a nonce another transaction took, 100, 1,000 and 10,000 blocks after the entry was
# signed, against the floor 2·log2(N) + 4; the same after 1,000 blocks through a full node that
# keeps the state of its last 128 blocks only, against the same floor; and the time of one look
# over 50 open mined entries against one look over a single one.
#   bench/ledger-reads.sh [BUILD_DIR]   (the build is not used: the ledger is page code)
# Prints "ledger-replaced-N ratio=R goal=1.0" for each N, "ledger-replaced-pruned ratio=R goal=2",
# "ledger-passed-late ratio=R goal=3" (a lost entry whose nonce another transaction took 20,000
# blocks after its signing, through a full node: the reads to decide it against one look's) and
# "ledger-look-50 ratio=R goal=3".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scratch=$(mktemp -d)
chain_group=""
cleanup() {
  if [ -n "$chain_group" ]; then kill -- "-$chain_group" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
. tests/fakes/chain-node.sh
start_chain_node "$scratch/chain.log"
node bench/ledger/reads.mjs "$CORVANE_CHAIN_URL"
