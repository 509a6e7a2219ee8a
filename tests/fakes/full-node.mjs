// A full node, not an archive: it answers an account's state (its count, balance, code, storage,
// a call on it) only at the last KEPT_STATE blocks and refuses older ones as such a node does;
// blocks, transactions and receipts it keeps all.
import { ethers } from 'ethers';

export const KEPT_STATE = 128;

// The index of the block parameter of each state read.
const BLOCK_PARAM = { eth_getTransactionCount: 1, eth_getBalance: 1, eth_getCode: 1, eth_call: 1, eth_estimateGas: 1, eth_getStorageAt: 2, eth_getProof: 2 };

// The node's error answer to the request `req` at its head `head`, or null when it answers it.
export function prunedRefusal(req, head, kept = KEPT_STATE) {
  const at = BLOCK_PARAM[req && req.method];
  if (at === undefined) return null;
  let tag = (req.params || [])[at];
  if (tag && typeof tag === 'object') tag = tag.blockNumber;
  if (tag === 'earliest') tag = '0x0';
  if (typeof tag !== 'string' || !/^0x[0-9a-f]+$/i.test(tag) || Number(tag) > head - kept) return null;
  // the state root the node no longer has
  const root = ethers.id('state ' + Number(tag)).slice(2);
  return { jsonrpc: '2.0', id: req.id, error: { code: -32000, message: 'missing trie node ' + root + ' (path )' } };
}
