// A fake Slack Web API over HTTPS on loopback, with a throwaway CA made by openssl at start:
// auth.test, conversations.list, conversations.history (only messages newer than `oldest`,
// newest first), chat.postMessage (the post lands in its channel as the app's own message).
// Time stamps come from Slack's own clock, which a test may set ahead of or behind this
// machine's; a conversation has its own time (`created`, when it began). A history read pages as
// Slack's does (has_more, a cursor for the next page), under Slack's limit for apps outside its
// directory when a test sets it (a read a window, 15 messages a page, Retry-After). A
// DM list pages too, by cursor, and may hold fewer than asked before the end. A cursor may
// expire (invalid_cursor). A
// test may make a method refuse (a missing scope, say; for every channel or for one), a post
// fail, or revoke a token.
import https from 'node:https';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { listenLoopback } from './listen.mjs';

// A CA and a server certificate for 127.0.0.1 and localhost, in a fresh folder.
export function makeCertificates() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-slack-ca-'));
  const f = (n) => path.join(dir, n);
  const ossl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  ossl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', f('ca.key'), '-out', f('ca.pem'),
    '-days', '2', '-subj', '/CN=corvane test CA', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  ossl('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', f('server.key'), '-out', f('server.csr'), '-subj', '/CN=127.0.0.1');
  fs.writeFileSync(f('ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  ossl('x509', '-req', '-in', f('server.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial',
    '-out', f('server.pem'), '-days', '2', '-extfile', f('ext.cnf'));
  return { dir, caFile: f('ca.pem'), key: fs.readFileSync(f('server.key')), cert: fs.readFileSync(f('server.pem')) };
}

// options: {tokens: {token: {user_id, team}}, port}
export async function startSlack(options = {}) {
  const certs = makeCertificates();
  const state = {
    tokens: { ...(options.tokens || {}) },
    channels: [],         // ids of the app's direct-message channels, in list order
    messages: {},         // channel id -> [{ts, text, user, bot_id, subtype}] oldest first
    posts: [],            // {channel, text, token}
    aheadMs: 0,           // Slack's clock less this machine's
    // method -> the refusal it answers, e.g. {error: 'missing_scope', needed: 'im:read'}, or
    // {page: true}: a page that is no JSON (a proxy's, a gateway's); with `channel`, only there;
    // with `times`, only that many calls
    refuse: {},
    // the answers of the next chat.postMessage calls, in turn, in place of the post: 'cut' (the
    // connection closed unanswered), 'taken' (the post lands and its answer never comes), 'html'
    // (a server error's page, no JSON) or a refusal {error}
    postFaults: [],
    before: null,         // (method, body): called as each call arrives, before it is answered
    // Slack's limit on conversations.history for an app outside its directory, scaled in time:
    // {perMs, page}: one read per `perMs` for each app (a read sooner answers HTTP 429, its
    // Retry-After header and "ratelimited"), at most `page` messages a page whatever the limit
    // asked; null for none
    historyLimit: null,
    // every connection is closed as it is made: Slack's host cannot be reached
    unreachable: false,
    // the most DMs a conversations.list page gives, whatever its limit (null: the limit)
    listPage: null,
    // how long a cursor Slack gave stays good, in ms; a read with an older one is refused as
    // invalid_cursor (null: for ever)
    cursorLifeMs: null,
  };
  const log = [];
  const created = {};     // channel id -> when the conversation began, seconds by Slack's clock
  const lastHistory = {}; // app user id -> when its last history read was answered

  // Slack's time stamps: seconds with six decimals, strictly increasing in a channel.
  function ts(channel) {
    const last = state.messages[channel].at(-1);
    const [s, us] = last ? last.ts.split('.').map(Number) : [0, 0];
    const t = Math.max((Date.now() + state.aheadMs) * 1000, s * 1e6 + us + 1);
    return (Math.floor(t / 1e6)) + '.' + String(t % 1e6).padStart(6, '0');
  }

  // A refusal set for the method, unless it names another channel than the call's.
  function refusalOf(method, body) {
    const r = state.refuse[method];
    if (!r) return null;
    const { channel, times, ...refusal } = r;
    if (channel && channel !== body.channel) return null;
    if (times !== undefined && times <= 1) delete state.refuse[method];
    else if (times !== undefined) r.times = times - 1;
    return refusal;
  }

  // Newest first: the messages newer than `oldest` and older than `latest` (or, with a cursor
  // from the page before, from the message it names on), `limit` (100 when none) a page;
  // `has_more` and the next page's cursor when more are left.
  function history(body) {
    const list = state.messages[body.channel];
    if (!list) return { ok: false, error: 'channel_not_found' };
    const num = (ts) => Number(ts);
    const c = body.cursor ? cursorRead(body.cursor, /^next_ts:(\d+\.\d+)$/) : null;
    if (body.cursor && !c) return { ok: false, error: 'invalid_cursor' };
    const from = c ? c[1] : null;
    const inRange = (m) => num(m.ts) > num(body.oldest || 0) &&
      (from !== null ? num(m.ts) <= num(from) : body.latest === undefined || num(m.ts) < num(body.latest));
    const newest = list.filter(inRange).reverse();
    const limit = Number(body.limit) || 100;
    const page = newest.slice(0, limit);
    const more = newest.length > limit;
    const reply = { ok: true, messages: page, has_more: more };
    if (more) reply.response_metadata = { next_cursor: cursorOf('next_ts:' + newest[limit].ts) };
    return reply;
  }

  // A cursor names where the next page begins and when it was given.
  function cursorOf(place) {
    return Buffer.from(place + '@' + Date.now()).toString('base64');
  }

  // The cursor's place matched by `form`; null for one not Slack's or no longer good.
  function cursorRead(cursor, form) {
    const m = /^(.*)@(\d+)$/.exec(Buffer.from(String(cursor), 'base64').toString('utf8'));
    if (!m || (state.cursorLifeMs !== null && Date.now() - Number(m[2]) > state.cursorLifeMs)) return null;
    return form.exec(m[1]);
  }

  // A history read within the limit's window answers what it needs to wait, in seconds.
  function historyWait(who) {
    const lim = state.historyLimit;
    if (!lim) return 0;
    const now = Date.now();
    const last = lastHistory[who.user_id];
    if (last !== undefined && now - last < lim.perMs) return Math.max(1, Math.ceil((lim.perMs - (now - last)) / 1000));
    lastHistory[who.user_id] = now;
    return 0;
  }

  // A page of the DM list from the cursor's place (the start without one): `limit` (100 when
  // none) at most, fewer when the test sets `listPage`, as Slack may give before the end; the
  // next page's cursor in `response_metadata.next_cursor`, empty at the end.
  function list(body) {
    let from = 0;
    if (body.cursor) {
      const m = cursorRead(body.cursor, /^dm:(\d+)$/);
      if (!m) return { ok: false, error: 'invalid_cursor' };
      from = Number(m[1]);
    }
    const n = Math.min(Number(body.limit) || 100, state.listPage || Infinity);
    const ids = state.channels.slice(from, from + n);
    const next = from + n < state.channels.length ? cursorOf('dm:' + (from + n)) : '';
    return { ok: true, channels: ids.map((id) => ({ id, created: created[id], is_im: true, user: 'U100' })), response_metadata: { next_cursor: next } };
  }

  function handle(method, token, body) {
    const who = state.tokens[token];
    if (who === null) return { ok: false, error: 'token_revoked' };
    if (!who) return { ok: false, error: 'invalid_auth' };
    const refusal = refusalOf(method, body);
    if (refusal) return { ok: false, ...refusal };
    if (method === 'conversations.history') {
      const wait = historyWait(who);
      if (wait) return { ok: false, error: 'ratelimited', retryAfter: wait };
      if (state.historyLimit) body = { ...body, limit: Math.min(Number(body.limit) || 100, state.historyLimit.page) };
    }
    if (method === 'auth.test') return { ok: true, url: 'https://acme.slack.test/', team: who.team, user: 'corvbot', user_id: who.user_id, bot_id: 'B1' };
    if (method === 'conversations.list') return list(body);
    if (method === 'conversations.history') return history(body);
    if (method === 'chat.postMessage') {
      const list = state.messages[body.channel];
      if (!list) return { ok: false, error: 'channel_not_found' };
      state.posts.push({ channel: body.channel, text: body.text, token });
      const m = { ts: ts(body.channel), text: body.text, user: who.user_id, bot_id: 'B1' };
      list.push(m);
      return { ok: true, channel: body.channel, ts: m.ts };
    }
    return { ok: false, error: 'unknown_method' };
  }

  const server = https.createServer({ key: certs.key, cert: certs.cert }, (req, res) => {
    // a connection made before the host went away (kept alive) goes too
    if (state.unreachable) { req.socket.destroy(); return; }
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const m = /^\/api\/([A-Za-z0-9.]+)$/.exec(new URL(req.url, 'https://slack').pathname);
      const raw = Buffer.concat(chunks).toString('utf8');
      let body = {};
      try { body = raw ? JSON.parse(raw) : {}; } catch (_) { body = {}; }
      if (m && state.before) state.before(m[1], body);
      const fault = m && m[1] === 'chat.postMessage' ? state.postFaults.shift() : undefined;
      const auth = String(req.headers.authorization || '');
      const token = auth.startsWith('Bearer ') ? auth.slice(7) : null;
      const entry = { method: m ? m[1] : null, token, body, raw, contentType: req.headers['content-type'] || null, reply: fault, at: Date.now() };
      log.push(entry);
      if (fault === 'cut') { req.socket.destroy(); return; }
      if (fault === 'taken') {
        entry.reply = handle(m[1], token, body);
        return;
      }
      if (fault === 'html') {
        res.writeHead(503, { 'Content-Type': 'text/html' });
        res.end('<html><body>503 Service Unavailable</body></html>');
        return;
      }
      const out = fault ? { ok: false, ...fault } : m ? handle(m[1], token, body) : { ok: false, error: 'unknown_method' };
      if (out.page) {
        res.writeHead(502, { 'Content-Type': 'text/html' });
        res.end('<html><body>502 Bad Gateway</body></html>');
        return;
      }
      if (out.retryAfter) {
        const { retryAfter, ...reply } = out;
        entry.reply = reply;
        res.writeHead(429, { 'Content-Type': 'application/json; charset=utf-8', 'Retry-After': String(retryAfter) });
        res.end(JSON.stringify(reply));
        return;
      }
      entry.reply = out;
      res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
      res.end(JSON.stringify(out));
    });
  });

  server.on('connection', (socket) => { if (state.unreachable) socket.destroy(); });

  return listenLoopback(server, options.port, (port) => ({
    base: 'https://127.0.0.1:' + port,
    caFile: certs.caFile,
    state,
    log,
    calls(method) { return log.filter((e) => e.method === method); },
    channel(id) {
      if (state.messages[id]) return;
      state.messages[id] = [];
      state.channels.push(id);
      created[id] = Math.floor((Date.now() + state.aheadMs) / 1000);
    },
    // the channel leaves the app's DM list (its messages stay)
    leave(id) { state.channels = state.channels.filter((c) => c !== id); },
    // a chat.postMessage made with `token` by another client of the app (another computer running
    // the same app): it lands as the app's own message, as a post of this page's would
    postAs(token, channel, text) { return handle('chat.postMessage', token, { channel, text }); },
    // the token no longer works: every call with it answers token_revoked
    revoke(token) { state.tokens[token] = null; },
    // a message from a person (or `extra` fields: bot_id, subtype, user)
    say(channel, text, extra = {}) {
      this.channel(channel);
      const m = { ts: ts(channel), text, user: 'U100', ...extra };
      state.messages[channel].push(m);
      return m;
    },
  }), { afterClose: () => fs.rmSync(certs.dir, { recursive: true, force: true }) });
}
