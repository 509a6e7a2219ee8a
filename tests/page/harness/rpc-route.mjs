// The page's JSON-RPC requests to the chain node, routed through the test: every call is
// logged with the node's answer; calls of one method can be held until released; and the
// answers of one request can be reshaped after the node has seen it.
import { ethers } from 'ethers';

// shape(exchange), when set, sees each request after the node answered it:
//   exchange.pairs  [{req, res}] one per call (a batch has several); a pair's res may be replaced
//   exchange.drop   set true: the page's request fails with no answer
//   exchange.text   set to a text: the page gets that text instead of the JSON answer
export async function routeRpc(page, rpcUrl) {
  const port = new URL(rpcUrl).port;
  const calls = [];
  const held = [];
  let holding = null;
  const rpc = {
    calls,
    shape: null,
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
    async stop() {
      rpc.release();
      rpc.shape = null;
      await page.unroute(match, handler).catch(() => {});
    },
  };
  const match = (u) => u.port === port;
  const handler = async (route) => {
    let body;
    try { body = JSON.parse(route.request().postData() || 'null'); } catch (_) { body = null; }
    const reqs = (Array.isArray(body) ? body : [body]).filter((r) => r && typeof r === 'object');
    if (holding && reqs.some((r) => r.method === holding)) await new Promise((go) => held.push(go));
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
    if (rpc.shape) rpc.shape(exchange);
    for (const p of exchange.pairs) calls.push({ method: p.req.method, params: p.req.params, res: p.res });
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
