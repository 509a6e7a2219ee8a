// A fake rail on loopback for the page tests: the routes the page's foundation calls, with
// real checks (one-time challenge nonces, signatures recovered and compared, payments checked
// on the chain), a request log, and failures injected per route.
import http from 'node:http';
import crypto from 'node:crypto';
import { ethers } from 'ethers';
import { addMoneyRoutes } from './rail-money.mjs';
import { addReachRoutes } from './rail-reach.mjs';
import { addNameRoutes } from './rail-names.mjs';
import { listenLoopback } from './listen.mjs';

const TRANSFER_TOPIC = ethers.id('Transfer(address,address,uint256)');
// a 1x1 PNG
const LOGO = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgaPj/HwAFBQIB6OfkUQAAAABJRU5ErkJggg==', 'base64');

// hang: no answer until the connection is dropped; hold: the request waits, then is answered
// as usual once the test lets it go; taken-hold: the request is handled at once (a registration
// is taken) and its answer waits until the test lets it go; gateway: a gateway's 502 page in
// place of the rail's answer, the request never reaching the rail; taken-gateway and taken-cut:
// the request is handled, then its answer is lost on the way back (a gateway's 504 page after
// its own time-out, or the connection cut in the middle of the answer)
export const FAILURE_MODES = ['refuse', 'empty', 'notjson', 'http500ok', 'hang', 'hold', 'taken-hold', 'gateway', 'taken-gateway', 'taken-cut'];
const GATEWAY_PAGE = (status, text) => '<html><head><title>' + status + ' ' + text + '</title></head><body><h1>' + text + '</h1></body></html>';

// options: {chain: {rpcUrl, chainId, addresses, treasury, provider}}
export function startRail(options = {}) {
  const chain = options.chain || null;
  const log = [];
  const failures = new Map(); // route -> {mode, count}
  const hung = new Set();
  const held = []; // resolvers of held requests
  const nonces = new Map(); // nonce -> {message, kind, body}
  const state = {
    config: chain ? { rpcUrl: chain.rpcUrl, chainId: chain.chainId, ...chain.addresses } : {},
    domains: {},        // lower-case address -> [{name, tokenId, tba}]
    resolve: {},        // name -> {exists, target, url, owner}
    capabilities: {},   // name -> reply object ({capabilities|results|caps: [...]})
    find: [],           // [{match (substring of the need), results: [...]}]
    machines: {},       // lower-case address -> [{label, machineId, emailTagged}]
    offers: [],         // lease offers
    leases: [],         // registered leases
    usedTx: new Set(),
    funded: new Set(),  // lower-case addresses the test has funded
  };

  const routes = [];
  const route = (method, pattern, handler) => routes.push({ method, pattern, key: method + ' ' + pattern, handler });

  route('GET', '/api/config', () => state.config);
  route('GET', '/api/domains/:address', (p) => ({ domains: state.domains[p.address.toLowerCase()] || [] }));
  route('GET', '/api/resolve/:name', (p) => state.resolve[p.name] || { exists: false });
  route('GET', '/api/sld/find', (_p, q) => {
    const need = String(q.get('need') || '');
    const hit = state.find.find((f) => need.toLowerCase().includes(f.match.toLowerCase()));
    return { results: hit ? hit.results.slice(0, Number(q.get('limit')) || 10) : [] };
  });
  route('GET', '/api/sld/:name/capabilities', (p) => state.capabilities[p.name] || { capabilities: [] });
  route('GET', '/api/machine/list', (_p, q) => ({ machines: state.machines[String(q.get('address') || '').toLowerCase()] || [] }));

  route('POST', '/api/machine/challenge', (_p, _q, body) => {
    if (!body || !body.machineId || !body.action) return { error: 'bad_request' };
    return challenge('machine:' + body.action, body,
      'Corvane machine ' + body.action + '\nmachine: ' + body.machineId + '\n' + JSON.stringify(body.extra || {}));
  });
  route('POST', '/api/machine/register', (_p, _q, body) => {
    const c = takeChallenge(body, 'machine:register');
    if (c.error) return c;
    if (c.body.machineId !== body.machineId || (c.body.extra || {}).label !== body.label) return { error: 'challenge_mismatch' };
    const list = (state.machines[c.signer.toLowerCase()] ||= []);
    const old = list.find((m) => m.machineId === body.machineId);
    if (old) old.label = body.label;
    else list.push({ label: body.label, machineId: body.machineId, emailTagged: false });
    return { ok: true, machine: { label: body.label }, signer: c.signer };
  });

  route('GET', '/api/chiprent/offers', () => ({
    offers: state.offers,
    nuvusd: state.config.nuvusd,
    treasury: chain ? chain.treasury : undefined,
    chainId: state.config.chainId,
  }));
  route('POST', '/api/chiprent/take', async (_p, _q, body) => {
    const offer = state.offers.find((o) => o.id === body.offerId);
    if (!offer) return { error: 'no_such_offer' };
    const check = await checkPayment(body.txHash, body.renterAddr, ethers.parseUnits(String(offer.priceNuvusd), 18));
    if (check) return { error: check };
    const residentUntil = Date.now() + 86400000;
    state.leases.push({ offerId: offer.id, renterAddr: body.renterAddr, txHash: body.txHash, payoutName: body.payoutName,
      blockAtRegistration: await chain.provider.getBlockNumber() });
    return { ok: true, residentUntil };
  });

  // test control: a driver inside the window waits here until the test has funded an address
  route('GET', '/api/test/funded/:address', (p) => ({ funded: state.funded.has(p.address.toLowerCase()) }));

  addNameRoutes({ route, routes, state, chain, challenge, takeChallenge, checkPayment });
  addMoneyRoutes({ route, routes, state, chain, challenge, takeChallenge, checkPayment });
  addReachRoutes({ route, routes, state, chain, challenge, takeChallenge });

  route('GET', '/logos/corvanelogo.png', () => ({ raw: LOGO, type: 'image/png' }));
  route('GET', '/lookup/:name', (p) => ({ raw: Buffer.from('<!doctype html><title>' + p.name + '</title>'), type: 'text/html' }));

  function challenge(kind, body, text) {
    const nonce = crypto.randomBytes(16).toString('hex');
    const message = text + '\nnonce: ' + nonce;
    nonces.set(nonce, { kind, body, message });
    return { nonce, message };
  }

  // One-time nonce; the signature must recover to an address (and to the one named, if any).
  function takeChallenge(body, kind) {
    if (!body || !body.nonce) return { error: 'missing_nonce' };
    const c = nonces.get(body.nonce);
    if (!c) return { error: 'unknown_or_used_nonce' };
    nonces.delete(body.nonce);
    if (c.kind !== kind) return { error: 'wrong_challenge' };
    let signer;
    try { signer = ethers.verifyMessage(c.message, body.signature); } catch (_) { return { error: 'bad_signature' }; }
    const claimed = body.address || c.body.address;
    if (claimed && claimed.toLowerCase() !== signer.toLowerCase()) return { error: 'signature_mismatch' };
    return { signer, body: c.body };
  }

  // The payment must be mined, successful, unused (a registration taken uses it), and carry a token transfer of the amount
  // from the payer (any payer when null) to the treasury (or to `to`).
  async function checkPayment(hash, payer, amount, to = chain && chain.treasury) {
    if (!chain) return 'no_chain';
    if (!/^0x[0-9a-f]{64}$/i.test(String(hash || ''))) return 'bad_tx_hash';
    if (state.usedTx.has(hash.toLowerCase())) return 'tx_already_used';
    const r = await chain.provider.getTransactionReceipt(hash);
    if (!r || r.status !== 1) return 'tx_not_confirmed';
    const ok = r.logs.some((l) => l.address.toLowerCase() === state.config.nuvusd.toLowerCase() &&
      l.topics[0] === TRANSFER_TOPIC &&
      (payer === null || ethers.getAddress('0x' + l.topics[1].slice(26)) === ethers.getAddress(payer)) &&
      ethers.getAddress('0x' + l.topics[2].slice(26)) === ethers.getAddress(to) &&
      BigInt(l.data) === amount);
    if (!ok) return 'payment_not_found';
    return null;
  }

  function match(method, pathname) {
    for (const r of routes) {
      if (r.method !== method) continue;
      const a = r.pattern.split('/');
      const b = pathname.split('/');
      if (a.length !== b.length) continue;
      const params = {};
      let ok = true;
      for (let i = 0; i < a.length; i++) {
        if (a[i].startsWith(':')) {
          try { params[a[i].slice(1)] = decodeURIComponent(b[i]); } catch (_) { ok = false; break; }
        } else if (a[i] !== b[i]) { ok = false; break; }
      }
      if (ok) return { r, params };
    }
    return null;
  }

  const cors = {
    'Access-Control-Allow-Origin': '*',
    'Access-Control-Allow-Headers': 'Content-Type, Authorization',
    'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
  };

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      if (req.method === 'OPTIONS') { res.writeHead(204, cors); res.end(); return; }
      const url = new URL(req.url, 'http://rail');
      const text = Buffer.concat(chunks).toString('utf8');
      let body = null;
      try { body = text ? JSON.parse(text) : null; } catch (_) { body = { __unparsed: text }; }
      const m = match(req.method, url.pathname);
      const entry = {
        method: req.method, path: url.pathname, rawPath: req.url.split('?')[0], query: Object.fromEntries(url.searchParams),
        route: m ? m.r.key : null, body, authorization: req.headers.authorization || null,
        contentType: req.headers['content-type'] || null, at: Date.now(),
      };
      log.push(entry);
      const send = (status, payload, type) => {
        res.writeHead(status, { ...cors, 'Content-Type': type || 'application/json' });
        res.end(payload);
      };
      if (!m) { send(404, JSON.stringify({ error: 'not_found' })); return; }
      const f = failures.get(m.r.key);
      let mode = null;
      const given = f ? f.value : undefined;
      if (f) {
        mode = f.mode;
        if (f.count !== Infinity && --f.count <= 0) failures.delete(m.r.key);
      }
      if (mode === 'hang') { hung.add(res); return; }
      if (mode === 'hold') await new Promise((go) => held.push(go));
      if (mode === 'refuse') { send(200, JSON.stringify({ ok: false, error: 'injected_refusal' })); return; }
      if (mode === 'empty') { send(200, '{}'); return; }
      if (mode === 'notjson') { send(200, '<html>rail down</html>', 'text/html'); return; }
      if (mode === 'gateway') { send(502, GATEWAY_PAGE(502, 'Bad Gateway'), 'text/html'); return; }
      if (mode === 'answer') { entry.reply = given; send(200, JSON.stringify(given)); return; }
      let out;
      // a registration of a payment the rail has taken already is refused as used, before any other check
      const used = req.method === 'POST' && body && typeof body.txHash === 'string' && state.usedTx.has(body.txHash.toLowerCase());
      // the body's own text, for a route that reads a number as its digits
      req.rawBody = text;
      try { out = used ? { error: 'tx_already_used' } : await m.r.handler(m.params, url.searchParams, body || {}, req); } catch (e) { out = { error: 'rail_error: ' + e.message }; }
      entry.reply = out;
      // the payment is used once its registration is taken
      if (!used && out && out.ok === true && body && typeof body.txHash === 'string') state.usedTx.add(body.txHash.toLowerCase());
      if (mode === 'taken-hold') await new Promise((go) => held.push(go));
      if (mode === 'taken-gateway') { send(504, GATEWAY_PAGE(504, 'Gateway Time-out'), 'text/html'); return; }
      if (mode === 'taken-cut') {
        // cut in the middle of the answer (a connection closed before any byte would be sent again)
        res.writeHead(200, { ...cors, 'Content-Type': 'application/json', 'Content-Length': '64' });
        res.write('{"ok":tr');
        setTimeout(() => req.socket.destroy(), 50);
        return;
      }
      if (out && out.raw) { send(200, out.raw, out.type); return; }
      send(mode === 'http500ok' ? 500 : 200, JSON.stringify(out));
    });
  });

  const dropHung = () => { for (const r of hung) { try { r.destroy(); } catch (_) {} } hung.clear(); };
  const letHeldGo = () => { for (const go of held.splice(0)) go(); };
  return listenLoopback(server, options.port, (port) => ({
    url: 'http://127.0.0.1:' + port,
    port,
    state,
    log,
    routes: routes.map((r) => r.key),
    // mode for the next `count` requests of the route (Infinity: until cleared)
    fail(routeKey, mode, count = 1) {
      if (!routes.some((r) => r.key === routeKey)) throw new Error('no route ' + routeKey);
      if (!FAILURE_MODES.includes(mode)) throw new Error('no failure mode ' + mode);
      failures.set(routeKey, { mode, count });
    },
    // `value` as the JSON reply of the next `count` requests of the route, in place of its own
    answer(routeKey, value, count = 1) {
      if (!routes.some((r) => r.key === routeKey)) throw new Error('no route ' + routeKey);
      failures.set(routeKey, { mode: 'answer', value, count });
    },
    clearFailures() { failures.clear(); },
    requests(routeKey) { return log.filter((e) => e.route === routeKey); },
    releaseHung: dropHung,
    // how many requests are held now, and letting them all go on
    heldCount: () => held.length,
    releaseHeld: letHeldGo,
  }), { beforeClose: () => { letHeldGo(); dropHung(); } });
}
