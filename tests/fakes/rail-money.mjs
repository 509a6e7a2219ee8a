// Fake rail routes of the market, automation and money pages: chip sales through the desk,
// the user's leases and sales, guest keys and guest calls, spending policies and workflow
// groups, name credits, top-ups and cards, and line pools. Challenges are one-time and their
// signatures recovered; ownership is read from the test registry; payments are checked on chain.
import crypto from 'node:crypto';
import { ethers } from 'ethers';
import { bearer, nameOfKey as nameOfApiKey } from './rail-keys.mjs';

const DAY = 86400000;

// ctx: {route, routes, state, chain, challenge, takeChallenge, checkPayment}
export function addMoneyRoutes(ctx) {
  const { route, state, chain, challenge, takeChallenge, checkPayment } = ctx;
  const has = (key) => ctx.routes.some((r) => r.key === key);
  const lower = (a) => String(a || '').toLowerCase();

  state.sales ||= [];            // sale offers {id, sub, parent, title, priceNuvusd, sellerAddr}
  state.purchases ||= [];        // registered purchases {saleId, chip, priceNuvusd, buyerAddr, txHash, status, deadlineAt, transferred}
  state.leasesMine ||= {};       // lower address -> {in: [], out: []}
  state.salesSelling ||= {};     // lower address -> [SaleEntry]
  state.earnings ||= {};         // lower address -> [EarningEntry]
  state.rented ||= {};           // lower address -> [RentedChip]
  state.guestKeys ||= {};        // guest key -> {bare, billName, renter, until (of the lease it was issued under)}
  state.invokes ||= [];          // guest calls made
  state.policies ||= {};         // name -> {policy, signer}
  state.policySpent ||= {};      // name -> NUVUSD spent today
  state.groups ||= {};           // id -> {group, signer}
  state.memberOwners ||= {};     // chip or name -> lower address (else the registry is asked)
  state.apiKeys ||= {};          // name -> rail API key
  state.credits ||= {};          // name -> NUVUSD credits
  state.topups ||= [];
  state.desk ||= { ready: true, rateNuvPerUsd: 1.05, maxCardUsd: 150 };
  state.cards ||= [];
  state.pools ||= {};            // line -> pool record
  state.lineOwners ||= {};       // line -> lower address (else the registry is asked)
  if (state.stakeNoticeMs === undefined) state.stakeNoticeMs = 72 * 3600000;

  const units = (v) => ethers.parseUnits(String(v), 18);

  async function registryOwner(name) {
    if (!chain) return null;
    const a = await chain.registry.ownerOfName(name);
    return a === ethers.ZeroAddress ? null : lower(a);
  }

  async function ownerOf(member) {
    if (state.memberOwners[member]) return lower(state.memberOwners[member]);
    return registryOwner(member);
  }

  const nameOfKey = (key) => nameOfApiKey(state.apiKeys, key);

  // ---- chip sales through the desk, and the user's own lists
  route('GET', '/api/chipsale/offers', () => ({ sales: state.sales, nuvusd: state.config.nuvusd, treasury: chain ? chain.treasury : undefined }));
  route('POST', '/api/chipsale/buy', async (_p, _q, body) => {
    const sale = state.sales.find((s) => s.id === body.saleId);
    if (!sale) return { error: 'no_such_sale' };
    if (lower(sale.sellerAddr) === lower(body.buyerAddr)) return { error: 'own_sale' };
    const bad = await checkPayment(body.txHash, body.buyerAddr, units(sale.priceNuvusd));
    if (bad) return { error: bad };
    const deadlineAt = Date.now() + 3 * DAY;
    state.purchases.push({ saleId: sale.id, id: sale.id, chip: sale.sub + '.' + sale.parent + '.quorl', priceNuvusd: sale.priceNuvusd,
      buyerAddr: body.buyerAddr, txHash: body.txHash, status: 'paid', deadlineAt, transferred: false });
    return { ok: true, deadlineAt };
  });
  route('POST', '/api/chipsale/settle', (_p, _q, body) => {
    const p = state.purchases.find((x) => x.saleId === body.saleId && x.status === 'paid');
    if (!p) return { error: 'no_such_purchase' };
    if (p.transferred) {
      p.status = 'settled';
      return { ok: true, sellerShareNuvusd: state.settleShareMissing ? undefined : String(Number(p.priceNuvusd) * 0.9) };
    }
    if (p.deadlineAt < Date.now()) { p.status = 'refunded'; return { ok: false, refundDue: true, priceNuvusd: p.priceNuvusd }; }
    return { ok: false };
  });
  route('GET', '/api/chiprent/mine', (_p, q) => {
    const m = state.leasesMine[lower(q.get('address'))] || {};
    return { in: m.in || [], out: m.out || [] };
  });
  route('GET', '/api/chipsale/mine', (_p, q) => {
    const a = lower(q.get('address'));
    return {
      buying: state.purchases.filter((p) => lower(p.buyerAddr) === a)
        .map((p) => ({ id: p.saleId, chip: p.chip, priceNuvusd: p.priceNuvusd, status: p.status, deadlineAt: p.deadlineAt })),
      selling: state.salesSelling[a] || [],
    };
  });
  route('GET', '/api/chiprent/earnings/:address', (p) => ({ leases: state.earnings[lower(p.address)] || [] }));

  // ---- guest keys for rented chips, and guest calls
  route('GET', '/api/chiprent/guest/:address', (p) => ({ chips: state.rented[lower(p.address)] || [] }));
  if (!has('POST /api/chiprent/challenge')) {
    route('POST', '/api/chiprent/challenge', (_p, _q, body) => {
      if (!body || !body.action || !body.parent || !body.sub) return { error: 'bad_request' };
      return challenge('chiprent:' + body.action, body,
        'Corvane chip ' + body.action + '\nchip: ' + body.sub + '.' + body.parent + '.quorl\n' + JSON.stringify(body.extra || {}));
    });
  }
  route('POST', '/api/chiprent/guest-key', (_p, _q, body) => {
    const c = takeChallenge(body, 'chiprent:access');
    if (c.error) return c;
    if (c.body.parent !== body.parent || c.body.sub !== body.sub) return { error: 'challenge_mismatch' };
    const chip = body.sub + '.' + body.parent + '.quorl';
    const rented = (state.rented[lower(c.signer)] || []).find((r) => r.chip === chip && r.until > Date.now());
    if (!rented) return { error: 'not_renting' };
    const apiKey = 'gk_' + crypto.randomBytes(12).toString('hex');
    state.guestKeys[apiKey] = { bare: body.sub + '.' + body.parent, billName: body.billName, renter: c.signer, until: rented.until };
    // the key names the end of the lease it was issued under
    return { ok: true, apiKey, until: rented.until, note: 'guest access to ' + chip + ' — calls bill to ' + (body.billName || c.signer) };
  });
  route('POST', '/api/sld/:name/invoke', (p, _q, body, req) => {
    const g = state.guestKeys[bearer(req)];
    if (!g) return { error: 'bad_key' };
    if (g.bare !== p.name) return { error: 'wrong_chip', detail: 'this guest key is for ' + g.bare };
    const rented = (state.rented[lower(g.renter)] || []).find((r) => r.chip === p.name + '.quorl');
    // a key ends with the lease it was issued under
    if (!rented || rented.until !== g.until || rented.until <= Date.now()) {
      delete state.guestKeys[bearer(req)];
      return { error: 'bad_key' };
    }
    const f = rented && (rented.features || []).find((x) => x.id === body.capability);
    if (!f) return { error: 'no_such_feature', detail: String(body.capability) };
    const charged = f.priceNuvusd === undefined ? 0 : f.priceNuvusd;
    state.invokes.push({ name: p.name, capability: body.capability, input: body.input, billName: g.billName, charged });
    return { ok: true, output: { reply: 'echo: ' + String(body.input && body.input.message) }, charged };
  });

  // ---- spending policies and workflow groups
  const canonical = (v) => JSON.stringify(v === undefined ? null : v);
  route('POST', '/api/policy/challenge', (_p, _q, body) => {
    if (!body || !body.name || !['stake', 'unstake'].includes(body.action)) return { error: 'bad_request' };
    if (body.action === 'stake' && !body.policy) return { error: 'policy_missing' };
    return challenge('policy:' + body.action, body,
      'Corvane spending policy ' + body.action + '\nname: ' + body.name + '.quorl\npolicy: ' + canonical(body.policy));
  });
  for (const action of ['stake', 'unstake']) {
    route('POST', '/api/policy/' + action, async (_p, _q, body) => {
      const c = takeChallenge(body, 'policy:' + action);
      if (c.error) return c;
      if (c.body.name !== body.name || canonical(c.body.policy) !== canonical(body.policy)) return { error: 'challenge_mismatch' };
      if (await registryOwner(body.name) !== lower(c.signer)) return { error: 'not_owner' };
      if (action === 'stake') state.policies[body.name] = { policy: body.policy, signer: c.signer };
      else delete state.policies[body.name];
      return { ok: true };
    });
  }
  route('GET', '/api/policy/:name', (p) => {
    const x = state.policies[p.name];
    if (!x) return { staked: false };
    if (x.policy.expiresAt <= Date.now()) return { staked: false, expired: true, policy: x.policy };
    const spent = state.policySpent[p.name] || 0;
    return { staked: true, expired: false, policy: x.policy, today: { spentNuv: spent, remainingNuv: x.policy.dailyCapNuv - spent } };
  });

  route('POST', '/api/policy/group/challenge', (_p, _q, body) => {
    if (!body || !body.groupId || !['create', 'dissolve'].includes(body.action)) return { error: 'bad_request' };
    if (body.action === 'create' && !body.group) return { error: 'group_missing' };
    return challenge('group:' + body.action, body,
      'Corvane workflow group ' + body.action + '\ngroup: ' + body.groupId + '\nleash: ' + canonical(body.group));
  });
  route('POST', '/api/policy/group/create', async (_p, _q, body) => {
    const c = takeChallenge(body, 'group:create');
    if (c.error) return c;
    if (c.body.groupId !== body.groupId || canonical(c.body.group) !== canonical(body.group)) return { error: 'challenge_mismatch' };
    const g = body.group;
    if (!Array.isArray(g.members) || g.members.length < 2) return { error: 'too_few_members' };
    for (const m of g.members) {
      const owner = await ownerOf(m);
      if (!owner) return { error: 'member_not_registered:' + m };
      if (owner !== lower(c.signer)) return { error: 'not_owner:' + m };
      const other = Object.entries(state.groups).find(([id, x]) => id !== body.groupId && x.group.members.includes(m));
      if (other) return { error: 'member_in_another_group:' + m };
    }
    state.groups[body.groupId] = { group: g, signer: c.signer };
    return { ok: true, group: { members: g.members, dailyCapNuv: g.dailyCapNuv } };
  });
  route('POST', '/api/policy/group/dissolve', (_p, _q, body) => {
    const c = takeChallenge(body, 'group:dissolve');
    if (c.error) return c;
    if (c.body.groupId !== body.groupId) return { error: 'challenge_mismatch' };
    const x = state.groups[body.groupId];
    if (!x) return { error: 'no_such_group' };
    if (lower(x.signer) !== lower(c.signer)) return { error: 'not_owner' };
    delete state.groups[body.groupId];
    return { ok: true };
  });
  route('GET', '/api/policy/group/:id', (p) => {
    const x = state.groups[p.id];
    if (!x) return { exists: false };
    const g = x.group;
    return { exists: true, expired: g.expiresAt <= Date.now(), id: p.id, members: g.members, classes: g.classes,
      today: { spentNuv: 0, capNuv: g.dailyCapNuv, remainingNuv: g.dailyCapNuv }, expiresAt: g.expiresAt };
  });

  // ---- the spending identity: credits, top-ups, cards
  if (!has('GET /api/wallet/quote')) {
    route('GET', '/api/wallet/quote', () => ({ nuvusd: state.config.nuvusd, treasury: chain ? chain.treasury : undefined, chainId: state.config.chainId }));
  }
  if (!has('GET /api/pay/agentcard/status')) {
    route('GET', '/api/pay/agentcard/status', () => state.desk);
  }
  route('GET', '/api/wallet/credits/:name', (p, _q, _b, req) => {
    if (!bearer(req) || state.apiKeys[p.name] !== bearer(req)) return { error: 'bad_key' };
    return { credits: state.credits[p.name] || 0 };
  });
  route('POST', '/api/wallet/topup', async (_p, _q, body, req) => {
    const name = nameOfKey(bearer(req));
    if (!name) return { error: 'bad_key' };
    if (!Number.isInteger(body.amount) || body.amount < 1) return { error: 'bad_amount' };
    const bad = await checkPayment(body.txHash, body.buyer, units(body.amount));
    if (bad) return { error: bad };
    state.credits[name] = (state.credits[name] || 0) + body.amount;
    state.topups.push({ name, buyer: body.buyer, txHash: body.txHash, amount: body.amount });
    return { ok: true, credited: body.amount, balance: state.credits[name] };
  });
  route('POST', '/api/pay/agentcard/card', (_p, _q, body, req) => {
    const name = nameOfKey(bearer(req));
    if (!name) return { error: 'bad_key' };
    if (!state.desk.ready) return { error: 'desk_not_ready' };
    const usd = Number(body.usd);
    if (!(usd >= 1) || usd > state.desk.maxCardUsd) return { error: 'bad_card_value' };
    const cost = Math.round(usd * state.desk.rateNuvPerUsd * 100) / 100;
    if ((state.credits[name] || 0) < cost) return { error: 'insufficient_credits' };
    state.credits[name] -= cost;
    if (state.cardIssuerDown) { state.credits[name] += cost; return { error: 'issuer_down', refunded: true }; }
    const card = state.cardFields || { number: '4242 4242 4242 4242', exp: '12/29', cvc: '123', limitUsd: usd, single: true,
      limits: { perTx: usd }, memo: null };
    state.cards.push({ name, usd });
    return { ok: true, card, cardholder: name + '.quorl', billing: { line1: '1 Test Street', city: 'Testville' },
      chargedNuvusd: cost, note: 'Works once, for up to $' + usd + '.' };
  });
  route('POST', '/api/pay/agentcard/3ds', (_p, _q, _b, req) => {
    if (!nameOfKey(bearer(req))) return { ok: false, error: 'bad_key' };
    return state.threeDs || { ok: true, code: '482913' };
  });

  // ---- line pools
  // the payout wallet set for a line, else its owner; only a line the registry holds has either
  async function lineOwner(line) {
    const owner = await registryOwner(line);
    return owner && state.lineOwners[line] ? lower(state.lineOwners[line]) : owner;
  }
  route('GET', '/api/sldstake/:line', (p) => {
    const x = state.pools[p.line];
    if (!x) return { exists: false };
    return { exists: true, balanceNuv: x.balanceNuv, totalStakedNuv: x.totalStakedNuv, totalPaidNuv: x.totalPaidNuv, nodes: x.nodes,
      rules: { ...x.rules, perServeDailyCap: 20 }, withdrawRequestedAt: x.withdrawRequestedAt || 0, noticeMs: state.stakeNoticeMs };
  });
  route('POST', '/api/sldstake/fund', async (_p, _q, body, req) => {
    if (await lineOwner(body.sld) !== lower(body.ownerAddr)) return { error: 'not_your_line' };
    // the amount is read from its digits as a decimal: a number in exponent form is none
    const digits = /"amountNuv"\s*:\s*(-?[0-9][0-9.eE+-]*)/.exec(req.rawBody || '');
    if (!digits || !/^[0-9]+(\.[0-9]+)?$/.test(digits[1])) return { error: 'bad_amount', message: 'amountNuv must be a plain decimal number.' };
    if (!(Number(body.amountNuv) > 0)) return { error: 'bad_amount', message: 'The amount must be above zero.' };
    // the rules' amounts are read as decimals too
    for (const k of ['activationNuv', 'perServeNuv']) {
      const rule = new RegExp('"' + k + '"\\s*:\\s*([^,}\\s]+)').exec(req.rawBody || '');
      if (rule && rule[1] !== 'null' && !/^[0-9]+(\.[0-9]+)?$/.test(rule[1])) return { error: 'bad_rules', message: k + ' must be a plain decimal number.' };
    }
    const bad = await checkPayment(body.txHash, body.ownerAddr, units(digits[1]));
    if (bad) return { error: bad };
    const x = (state.pools[body.sld] ||= { balanceNuv: 0, totalStakedNuv: 0, totalPaidNuv: 0, nodes: 0, rules: {}, owner: lower(body.ownerAddr) });
    x.balanceNuv += Number(body.amountNuv);
    x.totalStakedNuv += Number(body.amountNuv);
    x.rules = body.rules;
    x.withdrawRequestedAt = 0;
    return { ok: true, balanceNuv: x.balanceNuv };
  });
  route('POST', '/api/sldstake/withdraw', (_p, _q, body) => {
    const x = state.pools[body.sld];
    if (!x) return { error: 'no_pool' };
    if (x.owner !== lower(body.ownerAddr)) return { error: 'not_your_line' };
    if (!body.settle) {
      if (!x.withdrawRequestedAt) x.withdrawRequestedAt = Date.now();
      return { availableAt: x.withdrawRequestedAt + state.stakeNoticeMs };
    }
    if (!x.withdrawRequestedAt || Date.now() < x.withdrawRequestedAt + state.stakeNoticeMs) return { error: 'notice_running' };
    delete state.pools[body.sld];
    return { ok: true, refundNuv: x.balanceNuv, to: body.ownerAddr };
  });
}
