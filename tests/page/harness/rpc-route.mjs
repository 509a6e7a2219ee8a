// The page's JSON-RPC requests to the chain node, routed through the test: every call is
// logged with the node's answer; calls of one method can be held until released; the answers
// of one request can be reshaped after the node has seen it; and the endpoint can answer as a
// public one does, several members behind a gateway, each with a pool and a height of its own: a
// send answered by the gateway without reaching a member, or after a member took it, a send
// refused by a member that took it from another node first or by the endpoint's rate limit,
// reads served by a member a block behind or by one whose pool never saw a transaction.
import http from 'node:http';
import { ethers } from 'ethers';
import { prunedRefusal } from '../../fakes/full-node.mjs';

// The page a gateway in front of the members answers with when none of them answered it.
export const GATEWAY_PAGE = '<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n' +
  '<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n';

// A call straight to the node, past the route.
async function nodeCall(rpcUrl, method, params) {
  const r = await fetch(rpcUrl, { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method, params }) });
  return r.json();
}

const LATEST = new Set(['latest', 'pending', 'safe', 'finalized']);

// The answer of a member that has seen blocks up to `at` only, to the request `req` that the
// node answered with `res` at its head. Methods it cannot say otherwise pass as they are.
// `unpooled`: the hashes its pool never saw (another member took them).
async function memberAt(rpcUrl, at, req, res, unpooled) {
  const params = req.params || [];
  const answer = (result) => ({ jsonrpc: '2.0', id: req.id, result });
  const notFound = { jsonrpc: '2.0', id: req.id, error: { code: -32000, message: 'header not found' } };
  const unseen = (n) => n === null || n === undefined || Number(n) > at;
  switch (req.method) {
    case 'eth_blockNumber':
      return answer(ethers.toQuantity(at));
    case 'eth_getTransactionReceipt':
      return res && res.result && unseen(res.result.blockNumber) ? answer(null) : res;
    case 'eth_getTransactionByHash':
      if (!res || !res.result || !unseen(res.result.blockNumber)) return res;
      if (unpooled.has(String(params[0]).toLowerCase())) return answer(null);
      // its pool holds the transaction; the block is not yet its own
      return answer({ ...res.result, blockHash: null, blockNumber: null, transactionIndex: null });
    case 'eth_getBlockByNumber': {
      if (LATEST.has(params[0])) return { ...(await nodeCall(rpcUrl, req.method, [ethers.toQuantity(at), ...params.slice(1)])), id: req.id };
      return unseen(params[0]) ? answer(null) : res;
    }
    case 'eth_getTransactionCount': {
      const tag = params[1] === undefined ? 'latest' : params[1];
      if (tag === 'pending') return answer(ethers.toQuantity(await pooledCount(rpcUrl, at, params[0], unpooled)));
      if (LATEST.has(tag)) return { ...(await nodeCall(rpcUrl, req.method, [params[0], ethers.toQuantity(at)])), id: req.id };
      return unseen(tag) ? notFound : res;
    }
    default:
      return res;
  }
}

// A member's pending count of `account`: its mined count at `at`, then the account's
// transactions the node holds at the nonces after it, up to the first its pool never saw.
async function pooledCount(rpcUrl, at, account, unpooled) {
  let n = Number((await nodeCall(rpcUrl, 'eth_getTransactionCount', [account, ethers.toQuantity(at)])).result);
  const pending = Number((await nodeCall(rpcUrl, 'eth_getTransactionCount', [account, 'pending'])).result);
  const theirs = [];
  for (const h of unpooled) {
    const tx = (await nodeCall(rpcUrl, 'eth_getTransactionByHash', [h])).result;
    if (tx && String(tx.from).toLowerCase() === String(account).toLowerCase()) theirs.push(Number(tx.nonce));
  }
  while (n < pending && !theirs.includes(n)) n += 1;
  return n;
}

// The endpoint's answer to a request over its rate limit, as public endpoints give it.
export const RATE_LIMITED = { code: -32005, message: 'request rate exceeded, retry later' };

// shape(exchange), when set, sees each request after the node answered it:
//   exchange.pairs  [{req, res}] one per call (a batch has several); a pair's res may be replaced
//   exchange.drop   set true: the page's request fails with no answer
//   exchange.text   set to a text: the page gets that text instead of the JSON answer
export async function routeRpc(page, rpcUrl) {
  const port = new URL(rpcUrl).port;
  const calls = [];
  const held = [];
  let holding = null;
  let stale = null;
  const sends = [];
  const stalls = [];
  // a node behind the endpoint that sends its answer's headers and then stops: the body never
  // comes (the connection held open), or is cut off after its first bytes
  let stallServer = null;
  const stallUrl = async (cut) => {
    if (!stallServer) {
      stallServer = http.createServer((req, res) => {
        req.resume();
        res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': '4096', 'Access-Control-Allow-Origin': '*' });
        res.write('{"jsonrpc":"2.0","id":');
        if (req.url === '/cut') setTimeout(() => res.destroy(), 50);
      });
      await new Promise((go) => stallServer.listen(0, '127.0.0.1', go));
    }
    return 'http://127.0.0.1:' + stallServer.address().port + (cut ? '/cut' : '/');
  };
  const rpc = {
    calls,
    shape: null,
    // the methods answered by a member one block behind the node's head, or null
    behind: null,
    // the hashes of transactions another member took: the member serving reads never saw them
    // in its pool (it names them once mined at its height), nor counts them as pending
    unpooled: new Set(),
    // the methods over the endpoint's rate limit: each call answered with its JSON-RPC error in
    // an HTTP 200 answer, as endpoints that tell their limit in the answer do
    limited: new Set(),
    // set true: the endpoint's members are full nodes, not archives (fakes/full-node.mjs)
    pruned: false,
    // the depth below the head of the block the members name `finalized` (a local node names its
    // head), or null; set false: they refuse the tag, as nodes of chains without it do
    finality: null,
    // the hashes of transactions a congested pool evicted: their bytes sent again are refused
    // as under its price, with no member asked
    evicted: new Set(),
    // The next `times` sends are answered as the endpoint does at a fault: `how`
    //   {gateway: status}  the gateway's page with that HTTP status; no member is asked
    //   {unreached: true}  the connection refused; no member is asked
    //   {refuse: text}     a member takes the transaction (from another node first), then
    //                      answers the send with the JSON-RPC error `text` (or refuse(hash, tx))
    //   {limited: true}    the endpoint's rate limit: HTTP 429 and its JSON-RPC error; no
    //                      member is asked
    //   {taken: status}    a member takes the transaction, and another one serves the reads
    //                      (unpooled); the gateway answers with its page of that status
    //   {answer: {status, error}, forwarded}  the JSON-RPC `error` in an HTTP answer of that
    //                      status: with `forwarded`, the gateway's own after a member took the
    //                      transaction (another one serves the reads); else a member's refusal,
    //                      nothing taken
    // The next `times` account counts (mined and pending alike) answered as the endpoint's cache
    // keeps them from the block `block`
    staleCounts(block, times) {
      stale = { block, times };
    },
    // The next request calling `method` gets the headers of its answer and no body after them;
    // `cut`: the connection closed after the body's first bytes
    stall(method, { cut = false } = {}) {
      stalls.push({ method, cut });
    },
    // the methods of each request answered so
    stalled: [],
    sendAs(how, times = 1) {
      for (let i = 0; i < times; i += 1) sends.push(how);
    },
    // the sends still to be answered at a fault answered as normal again
    sendAsNone() {
      sends.length = 0;
    },
    // the sends answered so, or refused by a pool that evicted them: the page's requests that
    // never reached the node are in none of the logs, these included
    gatewayed: [],
    // raw transactions the page handed to the node, with their hashes
    sent() {
      return calls.filter((c) => c.method === 'eth_sendRawTransaction')
        .map((c) => ({ raw: c.params[0], hash: ethers.keccak256(c.params[0]), tx: ethers.Transaction.from(c.params[0]), res: c.res }));
    },
    hold(method) { holding = method; },
    heldCount() { return held.length; },
    // lets the oldest held request go on to the node; later ones stay held
    releaseOne() {
      const go = held.shift();
      if (go) go();
    },
    // lets every held request go on to the node, in the order they came, and holds no more
    release() {
      holding = null;
      for (const go of held.splice(0)) go();
    },
    // nothing answered as at a fault any more
    calm() {
      sends.splice(0);
      stalls.splice(0);
      stale = null;
      rpc.behind = null;
      rpc.pruned = false;
      rpc.finality = null;
      rpc.limited.clear();
      rpc.unpooled.clear();
      rpc.evicted.clear();
    },
    async stop() {
      rpc.release();
      rpc.shape = null;
      stale = null;
      rpc.behind = null;
      rpc.pruned = false;
      rpc.finality = null;
      rpc.limited.clear();
      rpc.unpooled.clear();
      rpc.evicted.clear();
      sends.splice(0);
      stalls.splice(0);
      if (stallServer) {
        stallServer.closeAllConnections();
        await new Promise((go) => stallServer.close(go));
        stallServer = null;
      }
      await page.unroute(match, handler).catch(() => {});
    },
  };
  const match = (u) => u.port === port;
  const handler = async (route) => {
    let body;
    try { body = JSON.parse(route.request().postData() || 'null'); } catch (_) { body = null; }
    const reqs = (Array.isArray(body) ? body : [body]).filter((r) => r && typeof r === 'object');
    if (holding && reqs.some((r) => r.method === holding)) await new Promise((go) => held.push(go));
    const stallAt = stalls.findIndex((x) => reqs.some((r) => r.method === x.method));
    if (stallAt >= 0) {
      const [x] = stalls.splice(stallAt, 1);
      rpc.stalled.push(reqs.map((r) => r.method));
      await route.continue({ url: await stallUrl(x.cut) }).catch(() => {});
      return;
    }
    const send = reqs.find((r) => r.method === 'eth_sendRawTransaction');
    const how = send && sends.length ? sends.shift() : null;
    if (how && (how.gateway || how.unreached)) {
      rpc.gatewayed.push({ raw: send.params[0], hash: ethers.keccak256(send.params[0]), how });
      if (how.unreached) await route.abort('connectionrefused').catch(() => {});
      else await route.fulfill({ status: how.gateway, contentType: 'text/html', body: GATEWAY_PAGE }).catch(() => {});
      return;
    }
    if (send && rpc.evicted.has(ethers.keccak256(send.params[0]))) {
      rpc.gatewayed.push({ raw: send.params[0], hash: ethers.keccak256(send.params[0]), how: { evicted: true } });
      await route.fulfill({ json: rpcError(send, 'transaction underpriced') }).catch(() => {});
      return;
    }
    const errorAnswer = () => route.fulfill({ status: how.answer.status || 200, json: { jsonrpc: '2.0', id: send.id, error: how.answer.error } }).catch(() => {});
    if (how && how.answer && !how.forwarded) {
      rpc.gatewayed.push({ raw: send.params[0], hash: ethers.keccak256(send.params[0]), how });
      await errorAnswer();
      return;
    }
    if (how && how.limited) {
      rpc.gatewayed.push({ raw: send.params[0], hash: ethers.keccak256(send.params[0]), how });
      await route.fulfill({ status: 429, json: { jsonrpc: '2.0', id: send.id, error: RATE_LIMITED } }).catch(() => {});
      return;
    }
    let resp;
    try { resp = await route.fetch(); } catch (_) { await route.abort().catch(() => {}); return; }
    let json;
    try { json = await resp.json(); } catch (_) { json = null; }
    const answers = Array.isArray(json) ? json : [json];
    const exchange = {
      pairs: reqs.map((req) => ({ req, res: answers.find((a) => a && a.id === req.id) || null })),
      drop: false,
      text: null,
    };
    if (how && how.refuse) {
      const raw = send.params[0];
      const text = typeof how.refuse === 'function' ? how.refuse(ethers.keccak256(raw), ethers.Transaction.from(raw)) : how.refuse;
      for (const p of exchange.pairs) if (p.req === send) p.res = rpcError(send, text);
    }
    if (how && (how.taken || how.forwarded)) rpc.unpooled.add(ethers.keccak256(send.params[0]));
    if (rpc.behind || rpc.unpooled.size) {
      const head = Number((await nodeCall(rpcUrl, 'eth_blockNumber', [])).result);
      for (const p of exchange.pairs) {
        const behind = rpc.behind && rpc.behind.has(p.req.method);
        if (behind || rpc.unpooled.size) p.res = await memberAt(rpcUrl, behind ? Math.max(0, head - 1) : head, p.req, p.res, rpc.unpooled);
      }
    }
    if (rpc.finality !== null) {
      const head = Number((await nodeCall(rpcUrl, 'eth_blockNumber', [])).result);
      for (const p of exchange.pairs) {
        if (p.req.method !== 'eth_getBlockByNumber' || p.req.params[0] !== 'finalized') continue;
        p.res = rpc.finality === false ? rpcError(p.req, "invalid block tag 'finalized'", -32602)
          : { ...(await nodeCall(rpcUrl, p.req.method, [ethers.toQuantity(Math.max(0, head - rpc.finality)), p.req.params[1]])), id: p.req.id };
      }
    }
    if (rpc.pruned) {
      const head = Number((await nodeCall(rpcUrl, 'eth_blockNumber', [])).result);
      for (const p of exchange.pairs) p.res = prunedRefusal(p.req, head) || p.res;
    }
    for (const p of exchange.pairs) {
      if (p.req.method !== 'eth_getTransactionCount' || !stale || stale.times <= 0) continue;
      stale.times -= 1;
      p.res = { ...(await nodeCall(rpcUrl, p.req.method, [p.req.params[0], ethers.toQuantity(stale.block)])), id: p.req.id };
    }
    for (const p of exchange.pairs) if (rpc.limited.has(p.req.method)) p.res = { jsonrpc: '2.0', id: p.req.id, error: RATE_LIMITED };
    if (rpc.shape) rpc.shape(exchange);
    for (const p of exchange.pairs) calls.push({ method: p.req.method, params: p.req.params, res: p.res });
    if (how && how.forwarded) {
      await errorAnswer();
      return;
    }
    if (how && how.taken) {
      await route.fulfill({ status: how.taken, contentType: 'text/html', body: GATEWAY_PAGE }).catch(() => {});
      return;
    }
    if (exchange.drop) { await route.abort('connectionreset').catch(() => {}); return; }
    if (exchange.text !== null) { await route.fulfill({ response: resp, body: exchange.text, contentType: 'text/html' }).catch(() => {}); return; }
    const out = exchange.pairs.map((p) => p.res);
    await route.fulfill({ response: resp, json: Array.isArray(json) ? out : out[0] }).catch(() => {});
  };
  await page.route(match, handler);
  return rpc;
}

// A JSON-RPC error answer to the call `req`.
export function rpcError(req, message, code = -32000) {
  return { jsonrpc: '2.0', id: req.id, error: { code, message } };
}
