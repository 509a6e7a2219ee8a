// Fake rail routes of the reach, knowledge, inbox and local-AI pages: the owner's capability
// list and its publishing, knowledge with the declared-price check, contacts (a signed push by
// the line's owner, claims by the line's nodes), the wallet inbox, and AI jobs. Name keys are
// checked against state.apiKeys; the push's challenge is one-time and its signature recovered.
import crypto from 'node:crypto';
import { ethers } from 'ethers';
import { bearer, nameOfKey as nameOfApiKey } from './rail-keys.mjs';

const DAY = 86400000;

// ctx: {route, routes, state, chain, challenge, takeChallenge}
export function addReachRoutes(ctx) {
  const { route, state, chain, challenge, takeChallenge } = ctx;
  const has = (key) => ctx.routes.some((r) => r.key === key);
  const lower = (a) => String(a || '').toLowerCase();

  state.apiKeys ||= {};          // name -> rail API key
  state.capLists ||= {};         // name -> raw capability list (with instructions)
  state.capVersion ||= {};       // name -> version of the last publish
  state.kb ||= {};               // name -> KnowledgeRecord (+ share)
  state.leads ||= {};            // line -> [{id, handle, name, note, status, node, claimedAt}]
  state.lineOwners ||= {};       // line -> lower address (else the registry is asked)
  state.leadClaimCap ??= 10;     // per node and day
  state.inbox ||= {};            // name -> [InboxMessage] received
  state.sentBox ||= {};          // name -> [InboxMessage] sent
  state.aiOffers ||= {};         // name -> the offer body, or {off: true}
  state.aiJobs ||= [];           // queued jobs {id, input, instructions, name}
  state.aiDone ||= [];           // completions {name, jobId, output, error}
  state.aiClaims ??= 0;          // claim requests seen

  const nameOfKey = (key) => nameOfApiKey(state.apiKeys, key);

  const keyFor = (name, req) => !!bearer(req) && state.apiKeys[name] === bearer(req);

  async function lineOwner(line) {
    if (state.lineOwners[line]) return lower(state.lineOwners[line]);
    if (!chain) return null;
    const a = await chain.registry.ownerOfName(line);
    return a === ethers.ZeroAddress ? null : lower(a);
  }

  // ---- the owner's capability list
  if (!has('GET /api/sld/:name/logic/raw')) {
    route('GET', '/api/sld/:name/logic/raw', (p, _q, _b, req) => {
      if (!keyFor(p.name, req)) return { error: 'bad_key' };
      return { capabilities: state.capLists[p.name] || [] };
    });
  }
  // Publishing a whole list shares its path with the chip logic upgrade: a body with a
  // capability list is a publish, anything else goes to the route registered before.
  function publish(p, _q, body, req) {
    if (!keyFor(p.name, req)) return { ok: false, error: 'bad_key' };
    const ids = body.capabilities.map((c) => c && c.id);
    if (ids.some((id) => !/^[a-z0-9-]+$/.test(String(id || ''))) || new Set(ids).size !== ids.length) return { ok: false, error: 'bad_capability_id' };
    state.capLists[p.name] = body.capabilities;
    state.capVersion[p.name] = (state.capVersion[p.name] || 0) + 1;
    state.capNotes = (state.capNotes || []).concat([body.note]);
    state.capabilities[p.name] = {
      capabilities: body.capabilities.map(({ instructions: _i, ...pub }) => ({ ...pub, hasEndpoint: !!pub.endpoint })),
    };
    return { ok: true, version: state.capVersion[p.name] };
  }
  const upgrade = ctx.routes.find((r) => r.key === 'POST /api/sld/:name/logic');
  if (upgrade) {
    const before = upgrade.handler;
    upgrade.handler = (p, q, body, req) => (Array.isArray(body && body.capabilities) ? publish(p, q, body, req) : before(p, q, body, req));
  } else {
    route('POST', '/api/sld/:name/logic', (p, q, body, req) => (Array.isArray(body && body.capabilities)
      ? publish(p, q, body, req) : { ok: false, error: 'bad_capabilities' }));
  }

  // ---- knowledge
  if (!has('GET /api/kb/:name')) {
    route('GET', '/api/kb/:name', (p) => {
      const k = state.kb[p.name];
      if (!k) return { status: 'awaiting_facts', facts: [] };
      const { share: _s, ...rec } = k;
      return rec;
    });
  }
  route('POST', '/api/kb/:name', (p, _q, body, req) => {
    if (!keyFor(p.name, req)) return { error: 'bad_key' };
    if (typeof body.facts !== 'string') return { error: 'bad_facts' };
    const share = body.share || 'public';
    if (!['public', 'network', 'line', 'private'].includes(share)) return { error: 'bad_share' };
    const facts = body.facts.split('\n').map((f) => f.trim()).filter(Boolean);
    const declared = (state.capLists[p.name] || []).map((c) => Number(c.priceNuvusd)).filter(Number.isFinite);
    const issues = [];
    for (const fact of facts) {
      for (const m of fact.matchAll(/(\d+(?:\.\d+)?)\s*nuvusd/gi)) {
        if (!declared.includes(Number(m[1]))) issues.push({ fact, price: m[1] });
      }
    }
    const status = !facts.length ? 'awaiting_facts' : issues.length ? 'draft' : 'published_pending_ai';
    state.kb[p.name] = { status, facts, issues, ai: { contradictions: [] }, share };
    return { status, issues };
  });

  // ---- contacts
  route('POST', '/api/leads/challenge', (_p, _q, body) => {
    if (!body.sld || !Number.isInteger(body.count) || body.count < 1) return { error: 'bad_request' };
    return challenge('leads:add', body, 'Corvane contacts push\nline: ' + body.sld + '\ncontacts: ' + body.count);
  });
  route('POST', '/api/leads/add', async (_p, _q, body) => {
    const c = takeChallenge(body, 'leads:add');
    if (c.error) return c;
    if (c.body.sld !== body.sld || !Array.isArray(body.leads) || body.leads.length !== c.body.count) return { error: 'challenge_mismatch' };
    if ((await lineOwner(body.sld)) !== lower(c.signer)) return { error: 'not_your_line' };
    const list = (state.leads[body.sld] ||= []);
    let added = 0;
    let refreshed = 0;
    for (const l of body.leads) {
      if (!l || !String(l.handle || '')) continue;
      const old = list.find((x) => x.handle === l.handle);
      if (old) { old.name = l.name || ''; old.note = l.note || ''; refreshed++; continue; }
      list.push({ id: 'ld_' + crypto.randomBytes(5).toString('hex'), handle: l.handle, name: l.name || '', note: l.note || '', status: 'open', node: null });
      added++;
    }
    return { ok: true, added, refreshed, open: list.filter((x) => x.status === 'open').length };
  });
  route('GET', '/api/leads/:line/stats', (p) => {
    const list = state.leads[p.line] || [];
    const n = (s) => list.filter((x) => x.status === s).length;
    return { open: n('open'), claimed: n('claimed'), contacted: n('contacted'), converted: n('converted'), dead: n('dead') };
  });
  const lineOfNode = (name) => (name.includes('.') ? name.slice(name.indexOf('.') + 1) : null);
  route('POST', '/api/leads/claim', (_p, _q, _b, req) => {
    const node = nameOfKey(bearer(req));
    if (!node) return { ok: false, error: 'bad_key' };
    const line = lineOfNode(node);
    if (!line) return { ok: false, error: 'not_on_a_line' };
    const list = state.leads[line] || [];
    const today = list.filter((x) => x.node === node && Date.now() - x.claimedAt < DAY).length;
    const room = state.leadClaimCap - today;
    if (room <= 0) return { ok: false, error: 'daily_claim_cap' };
    const batch = list.filter((x) => x.status === 'open').slice(0, Math.min(5, room));
    for (const x of batch) { x.status = 'claimed'; x.node = node; x.claimedAt = Date.now(); }
    return { ok: true, claimed: batch.map(({ id, handle, name, note }) => ({ id, handle, name, note })), remainingToday: room - batch.length };
  });
  route('GET', '/api/leads/mine', (_p, _q, _b, req) => {
    const node = nameOfKey(bearer(req));
    if (!node) return { error: 'bad_key' };
    const line = lineOfNode(node);
    return { leads: (state.leads[line] || []).filter((x) => x.node === node).map(({ id, handle, name, note, status }) => ({ id, handle, name, note, status })) };
  });
  route('POST', '/api/leads/status', (_p, _q, body, req) => {
    const node = nameOfKey(bearer(req));
    if (!node) return { ok: false, error: 'bad_key' };
    const lead = (state.leads[lineOfNode(node)] || []).find((x) => x.id === body.id && x.node === node);
    if (!lead) return { ok: false, error: 'no_such_lead' };
    if (!['contacted', 'converted', 'dead'].includes(body.status)) return { ok: false, error: 'bad_status' };
    lead.status = body.status;
    return { ok: true };
  });

  // ---- the wallet inbox
  route('GET', '/api/msg/wallet/inbox', (_p, q, _b, req) => {
    const name = nameOfKey(bearer(req));
    if (!name) return { error: 'bad_key', hint: 'That key is not valid any more — claim it again in Account & backup.' };
    const box = q.get('box') === 'sent' ? 'sent' : 'inbox';
    const received = state.inbox[name] || [];
    return {
      unread: received.filter((m) => !m.read).length,
      messages: box === 'sent' ? (state.sentBox[name] || []) : received,
    };
  });
  route('POST', '/api/msg/wallet/read', (_p, _q, body, req) => {
    const name = nameOfKey(bearer(req));
    if (!name) return { ok: false, error: 'bad_key' };
    const m = (state.inbox[name] || []).find((x) => x.id === body.id);
    if (!m) return { ok: false, error: 'no_such_message' };
    m.read = true;
    return { ok: true };
  });
  route('POST', '/api/msg/wallet/send', (_p, _q, body, req) => {
    const name = nameOfKey(bearer(req));
    if (!name) return { ok: false, error: 'bad_key' };
    const to = String(body.to || '').trim().toLowerCase().replace(/\.quorl$/, '');
    if (!to || !String(body.body || '').trim()) return { ok: false, error: 'bad_request', message: 'A message needs a recipient and a text.' };
    if (state.unknownNames && state.unknownNames.includes(to)) return { ok: false, error: 'no_such_name', message: 'There is no name ' + to + '.quorl.' };
    const m = { id: 'm_' + crypto.randomBytes(5).toString('hex'), from: name + '.quorl', to: to + '.quorl', at: Date.now(), body: String(body.body), read: false };
    (state.sentBox[name] ||= []).push(m);
    (state.inbox[to] ||= []).push({ ...m });
    return { ok: true, to: to + '.quorl' };
  });

  // ---- AI jobs
  route('POST', '/api/ai/offer', (_p, _q, body, req) => {
    const name = nameOfKey(bearer(req));
    if (!name) return { ok: false, error: 'bad_key' };
    if (body.off === true) { state.aiOffers[name] = { off: true }; return { ok: true }; }
    if (body.capId !== 'draft' || typeof body.priceNuvusd !== 'number' || !(body.priceNuvusd > 0) || !body.model) return { ok: false, error: 'bad_offer' };
    state.aiOffers[name] = { ...body };
    return { ok: true };
  });
  route('POST', '/api/ai/claim', (_p, _q, body, req) => {
    const name = nameOfKey(bearer(req));
    if (!name) return { error: 'bad_key' };
    state.aiClaims += 1;
    const offer = state.aiOffers[name];
    if (!offer || offer.off) return {};
    const i = state.aiJobs.findIndex((j) => !j.name || j.name === name);
    if (i < 0) return {};
    const [job] = state.aiJobs.splice(i, 1);
    state.aiClaimedBy = body.machine;
    const { name: _n, ...out } = job;
    return { job: out };
  });
  route('POST', '/api/ai/complete', (_p, _q, body, req) => {
    const name = nameOfKey(bearer(req));
    if (!name) return { ok: false, error: 'bad_key' };
    state.aiDone.push({ name, jobId: body.jobId, output: body.output === undefined ? null : body.output, error: body.error === undefined ? null : body.error });
    return { ok: true };
  });
}
