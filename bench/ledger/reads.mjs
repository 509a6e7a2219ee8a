// The ledger's looks, run under node against a chain node through a counting relay that also
// answers the rail's configuration. The relay holds each request for a fixed round trip, as a
// node at network distance does, so that reads made one after another show as such; while
// `pruned`, it refuses state reads older than a full node keeps, as such a node does.
//   node bench/ledger/reads.mjs NODE_URL
import http from 'node:http';
import { ethers } from 'ethers';
import { prunedRefusal } from '../../tests/fakes/full-node.mjs';

const ROUND_TRIP_MS = 50;
const nodeUrl = process.argv[2];
if (!nodeUrl) throw new Error('usage: reads.mjs NODE_URL');

let reads = 0;
let pruned = false;

function nodePost(body) {
  return fetch(nodeUrl, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
}

// The answer of a full node to `parsed` (one request or a batch): old state refused, the rest
// the node's own.
async function fullNodeAnswer(parsed) {
  const reqs = Array.isArray(parsed) ? parsed : [parsed];
  const head = Number((await (await nodePost(JSON.stringify({ jsonrpc: '2.0', id: 0, method: 'eth_blockNumber', params: [] }))).json()).result);
  const refused = reqs.map((q) => prunedRefusal(q, head));
  const pass = reqs.filter((_, i) => !refused[i]);
  const answers = pass.length ? [(await (await nodePost(JSON.stringify(pass))).json())].flat() : [];
  const out = reqs.map((q, i) => refused[i] || answers.find((a) => a && a.id === q.id));
  return JSON.stringify(Array.isArray(parsed) ? out : out[0]);
}

const relay = http.createServer((req, res) => {
  let body = '';
  req.on('data', (d) => { body += d; });
  req.on('end', async () => {
    const reply = (status, text) => setTimeout(() => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(text);
    }, ROUND_TRIP_MS);
    if (req.url === '/api/config') return reply(200, JSON.stringify({ ok: true, rpcUrl: relayUrl + '/', chainId: 137 }));
    const parsed = JSON.parse(body || 'null');
    reads += Array.isArray(parsed) ? parsed.length : 1;
    if (pruned) return reply(200, await fullNodeAnswer(parsed));
    const r = await nodePost(body);
    return reply(r.status, await r.text());
  });
});
await new Promise((go) => relay.listen(0, '127.0.0.1', go));
const relayUrl = 'http://127.0.0.1:' + relay.address().port;

const memory = new Map();
globalThis.__SETTINGS__ = { rail: relayUrl, chainPollMs: 50 };
globalThis.document = {};
globalThis.window = {
  localStorage: {
    getItem: (k) => (memory.has(k) ? memory.get(k) : null),
    setItem: (k, v) => { memory.set(k, String(v)); },
    removeItem: (k) => { memory.delete(k); },
  },
};
const { ledgerAdd, ledgerOf, ledgerStep, ledgerWatch } = await import('../../page/src/core/ledger.js');

const net = new ethers.Network('bench-chain', 137);
const chain = new ethers.JsonRpcProvider(nodeUrl, net, { staticNetwork: net, cacheTimeout: -1 });
await chain.send('evm_setIntervalMining', [0]);
const GAS = { type: 0, gasPrice: 1000000000n, gasLimit: 21000, chainId: 137 };

async function funded() {
  const w = ethers.Wallet.createRandom();
  await chain.send('hardhat_setBalance', [w.address, ethers.toQuantity(ethers.parseEther('10'))]);
  return w;
}

// The raw bytes of a transfer of `value` wei from `w` at `nonce`.
function signed(w, nonce, value) {
  return w.signTransaction({ ...GAS, nonce, to: ethers.ZeroAddress, value });
}

// Mines `n` empty blocks, one by one: the blocks hardhat_mine reserves at once answer reads of
// the state at their numbers with an older state, and the search reads exactly those.
async function mine(n) {
  for (let left = n; left > 0; left -= 500) {
    const batch = Array.from({ length: Math.min(500, left) }, (_, i) => ({ jsonrpc: '2.0', id: i, method: 'evm_mine', params: [] }));
    await fetch(nodeUrl, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(batch) });
  }
}

async function sent(raw) {
  const hash = await chain.send('eth_sendRawTransaction', [raw]);
  await chain.waitForTransaction(hash);
  return hash;
}

function entryOf(w, nonce, raw, block, event = 'handed') {
  const e = ledgerAdd({ account: w.address, nonce, hash: ethers.keccak256(raw), raw, block, line: null, kind: 'bench', facts: {}, q: {}, reg: null });
  ledgerStep(e, event);
  return e;
}

// Reads and milliseconds the account's watch takes until its entries are settled.
async function watched(w) {
  const r0 = reads;
  const t0 = process.hrtime.bigint();
  await ledgerWatch(w.address);
  if (ledgerOf(w.address).length) throw new Error('the watch ended with entries open');
  return { reads: reads - r0, ms: Number(process.hrtime.bigint() - t0) / 1e6 };
}

const figures = [];

// A payment signed and kept, another transaction mined at its nonce, N blocks since: the reads
// of the look that settles it, against the floor of the halving search on an archive's state.
async function replaced(n) {
  const w = await funded();
  const block = await chain.getBlockNumber();
  const own = await signed(w, 0, 1n);
  await sent(await signed(w, 0, 2n));
  await mine(n);
  const e = entryOf(w, 0, own, block);
  const got = await watched(w);
  if (e.state !== 'other') throw new Error('the replaced entry ended as ' + e.state);
  return { reads: got.reads, floor: 2 * Math.log2(n) + 4 };
}

for (const n of [100, 1000, 10000]) {
  const got = await replaced(n);
  console.log('replaced nonce after ' + n + ' blocks: ' + got.reads + ' reads (floor ' + got.floor.toFixed(1) + ')');
  figures.push('ledger-replaced-' + n + ' ratio=' + (got.reads / got.floor).toFixed(3) + ' goal=1.0');
}

// The same through a full node, which keeps the state of its last 128 blocks only.
pruned = true;
const kept = await replaced(1000);
pruned = false;
console.log('replaced nonce after 1000 blocks, full node: ' + kept.reads + ' reads (archive floor ' + kept.floor.toFixed(1) + ')');
figures.push('ledger-replaced-pruned ratio=' + (kept.reads / kept.floor).toFixed(3) + ' goal=2');

// One look over `count` open entries, each mined with its confirmations.
async function lookOver(count) {
  const w = await funded();
  const block = await chain.getBlockNumber();
  const raws = [];
  for (let i = 0; i < count; i += 1) raws.push(await signed(w, i, 1n));
  for (const raw of raws) await chain.send('eth_sendRawTransaction', [raw]);
  await chain.waitForTransaction(ethers.keccak256(raws.at(-1)));
  await mine(2);
  raws.forEach((raw, i) => entryOf(w, i, raw, block));
  return watched(w);
}

// A lost entry (its send never answered, its bytes never mined) whose nonce another transaction
// took 20,000 blocks after its signing, looked at through a full node: the reads until the watch
// decides it, against the reads of one look that settles one mined entry.
pruned = true;
const late = await funded();
const signedAt = await chain.getBlockNumber();
const lost = await signed(late, 0, 1n);
await mine(20000);
await sent(await signed(late, 0, 2n));
await mine(2);
const lateEntry = entryOf(late, 0, lost, signedAt, 'lost');
const decided = await watched(late);
pruned = false;
if (lateEntry.state !== 'other') throw new Error('the late entry ended as ' + lateEntry.state);
const oneLook = await lookOver(1);
console.log('nonce taken 20000 blocks after the signing, full node: ' + decided.reads + ' reads (one look: ' + oneLook.reads + ')');
figures.push('ledger-passed-late ratio=' + (decided.reads / oneLook.reads).toFixed(3) + ' goal=3');

const rounds = 7;
const ratios = [];
for (let i = 0; i < rounds; i += 1) {
  const one = await lookOver(1);
  const many = await lookOver(50);
  console.log('look over 1 entry: ' + one.ms.toFixed(1) + ' ms, ' + one.reads + ' reads; over 50: ' + many.ms.toFixed(1) + ' ms, ' + many.reads + ' reads');
  ratios.push(many.ms / one.ms);
}
ratios.sort((a, b) => a - b);
figures.push('ledger-look-50 ratio=' + ratios[Math.floor(rounds / 2)].toFixed(3) + ' goal=3');

relay.close();
chain.destroy();
for (const f of figures) console.log(f);
