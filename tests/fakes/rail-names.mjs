// Fake rail routes of the identity and names pages: API-key claims and calls as the business,
// the machine's e-mail link, the store, lines and chip listings, chip moves out of the vault,
// the network page's price sources and chip composing. Challenges are one-time and their
// signatures recovered; ownership is read on the test chain; payments are checked on chain.
import crypto from 'node:crypto';
import { ethers } from 'ethers';
import { bearer, nameOfKey as nameOfApiKey } from './rail-keys.mjs';

const LOGO = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgaPj/HwAFBQIB6OfkUQAAAABJRU5ErkJggg==', 'base64');
const CODE_TTL_MS = 10 * 60000;
// name price by length (1 to 6, then 7 and more)
export const NAME_PRICES = [500, 250, 100, 50, 20, 10, 5];

// ctx: {route, routes, state, chain, challenge, takeChallenge, checkPayment}
export function addNameRoutes(ctx) {
  const { state, chain, challenge, takeChallenge, checkPayment } = ctx;
  const has = (key) => ctx.routes.some((r) => r.key === key);
  const route = (method, pattern, handler) => { if (!has(method + ' ' + pattern)) ctx.route(method, pattern, handler); };
  const lower = (a) => String(a || '').toLowerCase();
  const units = (v) => ethers.parseUnits(String(v), 18);

  state.apiKeys ||= {};          // name -> rail API key
  if (state.claimAnswerName === undefined) state.claimAnswerName = null; // a claim answer's name instead of the claimed one
  state.credits ||= {};          // name -> NUVUSD credits
  state.services ||= {};         // provider -> capability -> {price, refuse?}
  state.calls ||= [];            // business calls made {name, provider, capability, input}
  state.emailCodes ||= {};       // machineId -> {email, code, expires}
  state.mailbox ||= [];          // codes "mailed" {machineId, email, code}
  state.pool ||= [];             // lines on sale [{parent, productRef, priceUsd}]
  state.namePrice ||= {};        // name -> price reply replacing the length table
  state.seats ||= {};            // "parent/handle" -> buyer (lower case)
  state.purchases2 ||= [];       // registered store purchases
  state.resident ||= {};         // "parent/handle" -> {address, via, until}
  state.logic ||= {};            // "handle.parent" -> {version, latest, upgradeAvailable}
  state.sales ||= [];            // sale offers
  state.offers ||= [];           // lease offers
  state.vault ||= {};            // chip "handle.line" -> e-mail of its buyer
  state.desk ||= { ready: true, rateNuvPerUsd: 1.05, maxCardUsd: 150 };
  state.moveDesk ||= ethers.Wallet.createRandom().address;
  state.moveQuote ||= null;      // replaces the default move quote when set
  state.moves ||= [];
  state.workTiers ||= [];
  state.lineLogos ||= new Set(); // lines whose icon exists
  state.corvCatalog ||= [];
  if (state.corvParked === undefined) state.corvParked = true;
  state.composed ||= [];

  const nameOfKey = (key) => nameOfApiKey(state.apiKeys, key);
  const machineOf = (machineId) => {
    for (const [owner, list] of Object.entries(state.machines)) {
      const m = list.find((x) => x.machineId === machineId);
      if (m) return { owner, m };
    }
    return null;
  };
  async function chipOwner(parent, handle) {
    const tokenId = await chain.registry.tokenIdOf(parent);
    const aid = await chain.agents.agentIdOf(tokenId, handle);
    return lower((await chain.agents.agents(aid)).owner);
  }
  const round2 = (n) => Math.round(Number(n) * 100 + 1e-9) / 100;

  // ---- the API-key claim and calls as the business
  route('GET', '/api/wallet/challenge', (_p, q) => {
    const name = String(q.get('name') || '');
    if (!name) return { error: 'name_missing' };
    return challenge('wallet:apikey', { name }, 'Corvane API key claim\nname: ' + name + '.quorl');
  });
  route('POST', '/api/wallet/apikey', async (_p, _q, body) => {
    const c = takeChallenge(body, 'wallet:apikey');
    if (c.error) return { error: c.error === 'unknown_or_used_nonce' ? 'bad_or_expired_nonce' : c.error };
    if (c.body.name !== body.name) return { error: 'challenge_mismatch' };
    const tokenId = await chain.registry.tokenIdOf(body.name);
    if (tokenId === 0n) return { error: 'name_not_registered' };
    if (lower(await chain.registry.ownerOfName(body.name)) !== lower(c.signer)) return { error: 'not_owner' };
    const apiKey = 'qk_live_' + crypto.randomBytes(16).toString('hex');
    state.apiKeys[body.name] = apiKey;
    return { ok: true, name: state.claimAnswerName === null ? body.name : state.claimAnswerName, apiKey };
  });
  route('GET', '/api/wallet/credits/:name', (p, _q, _b, req) => {
    if (!bearer(req) || state.apiKeys[p.name] !== bearer(req)) return { error: 'bad_key' };
    return { credits: state.credits[p.name] || 0 };
  });
  // a call made with a name's own key; any other bearer goes on to a later route of the path
  const invokeKey = 'POST /api/sld/:name/invoke';
  const invokeBusiness = async (p, q, body, req) => {
    const name = nameOfKey(bearer(req));
    if (!name) {
      const next = ctx.routes.find((r) => r.key === invokeKey && r.handler !== invokeBusiness);
      return next ? next.handler(p, q, body, req) : { error: 'bad_key' };
    }
    const svc = (state.services[p.name] || {})[body.capability];
    if (!svc) return { error: 'no_such_capability', detail: p.name + '#' + String(body.capability) };
    if (svc.refuse) return svc.refuse;
    const have = state.credits[name] || 0;
    if (have < svc.price) return { error: 'insufficient_credits', detail: 'top up ' + name + '.quorl first' };
    state.credits[name] = round2(have - svc.price);
    state.calls.push({ name, provider: p.name, capability: body.capability, input: body.input });
    return {
      ok: true, output: { echo: body.input && body.input.message }, charged: svc.price,
      split: { provider: round2(svc.price * 0.7), referrer: round2(svc.price * 0.2), platform: round2(svc.price * 0.1) },
    };
  };
  route('POST', '/api/sld/:name/invoke', invokeBusiness);

  // ---- the machine's e-mail link (registration is the rail's own route)
  route('POST', '/api/machine/email/start', (_p, _q, body) => {
    if (!body.machineId || !/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(String(body.email || ''))) {
      return { error: 'bad_email', message: 'that address cannot receive mail' };
    }
    const code = String(crypto.randomInt(0, 1000000)).padStart(6, '0');
    state.emailCodes[body.machineId] = { email: body.email, code, expires: Date.now() + CODE_TTL_MS };
    state.mailbox.push({ machineId: body.machineId, email: body.email, code });
    return { ok: true };
  });
  route('POST', '/api/machine/email/verify', (_p, _q, body) => {
    const c = takeChallenge(body, 'machine:email');
    if (c.error) return c;
    if (c.body.machineId !== body.machineId || (c.body.extra || {}).email !== body.email) return { error: 'challenge_mismatch' };
    const sent = state.emailCodes[body.machineId];
    if (!sent || sent.email !== body.email) return { error: 'no_code', message: 'no code was sent to that address' };
    if (sent.expires < Date.now()) return { error: 'code_expired', message: 'code expired' };
    if (sent.code !== body.code) return { error: 'wrong_code', message: 'wrong code' };
    const mine = (state.machines[lower(c.signer)] || []).find((m) => m.machineId === body.machineId);
    if (!mine) return { error: 'unknown_machine', message: 'register this machine first' };
    delete state.emailCodes[body.machineId];
    mine.emailTagged = true;
    mine.email = body.email;
    return { ok: true, email: body.email };
  });

  // ---- the store
  route('GET', '/api/pool/slds', () => ({ slds: state.pool }));
  route('GET', '/api/sld/price-crypto/:name', (p) => {
    if (state.namePrice[p.name]) return state.namePrice[p.name];
    const priceUsd = NAME_PRICES[Math.min(p.name.length, NAME_PRICES.length) - 1];
    return { priceUsd, tokens: { nuvusd: { amount: units(priceUsd).toString() } } };
  });
  route('GET', '/api/pool/check', (_p, q) => {
    const parent = String(q.get('parent') || '');
    if (!state.pool.some((l) => l && l.parent === parent)) return { error: 'no_such_line' };
    const name = String(q.get('name') || '');
    // a chip bought by e-mail is a seat sold, held in the vault
    return { available: !state.seats[parent + '/' + name] && !state.vault[name + '.' + parent] };
  });
  route('GET', '/api/wallet/quote', () => ({ nuvusd: state.config.nuvusd, treasury: chain ? chain.treasury : undefined, chainId: state.config.chainId }));
  route('POST', '/api/sld/buy-crypto', async (_p, _q, body) => {
    if (!body.name || (state.resolve[body.name] && state.resolve[body.name].exists)) return { error: 'name_taken' };
    if (body.token !== 'nuvusd') return { error: 'bad_token' };
    // the token amount the price answer quoted
    const quoted = state.namePrice[body.name];
    const amount = quoted && quoted.tokens && quoted.tokens.nuvusd ? BigInt(quoted.tokens.nuvusd.amount)
      : units(NAME_PRICES[Math.min(body.name.length, NAME_PRICES.length) - 1]);
    const bad = await checkPayment(body.txHash, body.recipient, amount);
    if (bad) return { error: bad };
    const tx = await chain.registry.register(body.name, body.recipient);
    await tx.wait();
    state.resolve[body.name] = { exists: true, owner: body.recipient };
    // the name minted is listed among the recipient's names
    (state.domains[lower(body.recipient)] ||= []).push({ name: body.name + '.quorl', tokenId: String(await chain.registry.tokenIdOf(body.name)) });
    state.purchases2.push({ kind: 'sld', name: body.name, recipient: body.recipient, txHash: body.txHash });
    return { ok: true, tx_hash: tx.hash };
  });
  route('POST', '/api/pool/buy-crypto', async (_p, _q, body) => {
    const line = state.pool.find((l) => l && l.parent === body.parent);
    if (!line) return { error: 'no_such_line' };
    const seat = body.parent + '/' + body.subdomain;
    if (state.seats[seat]) return { error: 'seat_taken' };
    const bad = await checkPayment(body.txHash, body.buyer, BigInt(Math.floor(Number(line.priceUsd) + 0.5)) * 10n ** 18n);
    if (bad) return { error: bad };
    state.seats[seat] = lower(body.buyer);
    state.resolve[body.subdomain + '.' + body.parent] = { exists: true, owner: body.buyer };
    const jobId = 'job-' + (state.purchases2.length + 1);
    state.purchases2.push({ kind: 'pool', parent: body.parent, subdomain: body.subdomain, buyer: body.buyer, txHash: body.txHash, jobId });
    return { ok: true, jobId };
  });

  // ---- lines and chips
  route('GET', '/api/chiprent/resident/:parent/:handle', (p) => state.resident[p.parent + '/' + p.handle] || {});
  route('GET', '/api/sld/:name/logic', (p) => state.logic[p.name] || {});
  route('POST', '/api/sld/:name/logic', (p, _q, body, req) => {
    if (!bearer(req) || state.apiKeys[p.name] !== bearer(req)) return { error: 'bad_key' };
    const cur = state.logic[p.name];
    if (!cur) return { error: 'no_logic' };
    if (body.by !== 'owner' || typeof body.note !== 'string') return { error: 'bad_request' };
    if (Number(body.version) > Number(cur.latest)) return { error: 'no_such_version' };
    state.logic[p.name] = { version: body.version, latest: cur.latest, upgradeAvailable: Number(body.version) < Number(cur.latest) };
    return { ok: true, version: body.version };
  });
  route('POST', '/api/chiprent/challenge', (_p, _q, body) => {
    if (!body || !body.action || !body.parent || !body.sub) return { error: 'bad_request' };
    return challenge('chiprent:' + body.action, body,
      'Corvane chip ' + body.action + '\nchip: ' + body.sub + '.' + body.parent + '.quorl\n' + JSON.stringify(body.extra || {}));
  });
  async function listingSigner(body) {
    const c = takeChallenge(body, 'chiprent:list');
    if (c.error) return c;
    if (c.body.parent !== body.parent || c.body.sub !== body.sub) return { error: 'challenge_mismatch' };
    if (await chipOwner(body.parent, body.sub) !== lower(c.signer)) return { error: 'not_owner' };
    return c;
  }
  route('POST', '/api/chipsale/list', async (_p, _q, body) => {
    const c = await listingSigner(body);
    if (c.error) return c;
    if ((c.body.extra || {}).sale !== body.priceNuvusd) return { error: 'terms_mismatch' };
    if (!(Number(body.priceNuvusd) > 0)) return { error: 'bad_price' };
    const sale = { id: 'sale-' + (state.sales.length + 1), sub: body.sub, parent: body.parent, title: body.title,
      priceNuvusd: body.priceNuvusd, sellerAddr: lower(c.signer) };
    state.sales.push(sale);
    return { ok: true, sale };
  });
  route('POST', '/api/chiprent/list', async (_p, _q, body) => {
    const c = await listingSigner(body);
    if (c.error) return c;
    const x = c.body.extra || {};
    if (x.term !== body.term || x.priceNuvusd !== round2(body.priceNuvusd) || (x.features || undefined) !== body.featurePrices) {
      return { error: 'terms_mismatch' };
    }
    if (!['day', 'week', 'month'].includes(body.term)) return { error: 'bad_term' };
    const featurePrices = body.featurePrices
      ? body.featurePrices.split(',').map((s) => { const [id, v] = s.split('='); return { id, priceNuvusd: Number(v) }; })
      : undefined;
    const offer = { id: 'of-' + (state.offers.length + 1), sub: body.sub, parent: body.parent, title: body.title,
      priceNuvusd: body.priceNuvusd, term: body.term, ownerAddr: lower(c.signer), featurePrices };
    state.offers.push(offer);
    return { ok: true, offer };
  });

  // ---- bringing a vaulted chip to a machine
  const moveQuote = () => state.moveQuote || { feeNuvusd: '2.5', free: { waitHours: 72 }, to: state.moveDesk, nuvusd: state.config.nuvusd };
  route('POST', '/api/chip/move/quote', () => moveQuote());
  route('POST', '/api/chip/move', async (_p, _q, body) => {
    const q = moveQuote();
    const bad = await checkPayment(body.txHash, null, units(q.feeNuvusd), q.to);
    if (bad) return { error: bad, message: 'the fee payment was not found: ' + bad };
    const hit = machineOf(body.machineId);
    if (!hit) return { error: 'unknown_machine' };
    if (!hit.m.emailTagged) return { error: 'machine_not_tagged' };
    if (!state.vault[body.chip]) return { error: 'not_custodied' };
    if (state.vault[body.chip] !== hit.m.email) return { error: 'not_yours' };
    state.moves.push({ chip: body.chip, machineId: body.machineId, txHash: body.txHash });
    return { ok: true, message: 'The vault moves ' + body.chip + ' to "' + hit.m.label + '" within a minute.' };
  });

  // ---- the network page's price sources
  route('GET', '/api/work/tasks', () => ({ tiers: state.workTiers }));
  route('GET', '/api/pay/agentcard/status', () => state.desk);
  route('GET', '/logos/sld/:file', (p) => {
    const line = p.file.replace(/-icon\.png$/, '');
    return state.lineLogos.has(line) ? { raw: LOGO, type: 'image/png' } : { error: 'not_found' };
  });

  // ---- composing a chip
  route('GET', '/api/corvchip/catalog', () => ({ capabilities: state.corvCatalog }));
  route('GET', '/api/corvchip/quote', () => ({ parentParked: state.corvParked, nuvusd: state.config.nuvusd, treasury: chain ? chain.treasury : undefined }));
  route('POST', '/api/corvchip/compose', async (_p, _q, body) => {
    if (!state.corvParked) return { error: 'line_not_parked' };
    if (!/^[a-z0-9-]+$/.test(String(body.name || ''))) return { error: 'bad_name' };
    const feats = Array.isArray(body.features) ? body.features : [];
    if (!feats.length || feats.some((f) => typeof f.title !== 'string' || typeof f.priceNuvusd !== 'number' ||
      !Array.isArray(f.steps) || f.steps.length !== 1)) return { error: 'bad_features' };
    const bad = await checkPayment(body.txHash, body.buyer, units(10));
    if (bad) return { error: bad };
    state.composed.push({ buyer: body.buyer, name: body.name, features: feats, txHash: body.txHash });
    return { ok: true, note: body.name + '.corvchip is being minted to ' + body.buyer,
      features: feats.map((f) => ({ title: f.title, priceNuvusd: f.priceNuvusd })) };
  });
}
