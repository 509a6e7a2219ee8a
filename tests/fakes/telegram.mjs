// A fake Telegram Bot API on loopback: getMe, getUpdates (a long poll held until an update
// arrives or the timeout ends; updates below the offset are confirmed and dropped; a new poll
// ends a held one of the same bot with 409, as Telegram does), sendMessage. Each bot (its id is
// the number before the token's colon, as in Telegram's tokens) has its own update queue and
// update ids, in sequence, drawn anew after a quiet week. Cross-origin headers for any origin, as the real API sends them. A test may make
// polls and getMe refuse, answer a page that is no JSON or never answer, and sends refuse, be taken with
// no answer, or go unanswered.
import http from 'node:http';
import { listenLoopback } from './listen.mjs';

// options: {tokens: {token: username}, maxHoldMs, port}
const ALICE = { is_bot: false, username: 'alice', first_name: 'Alice' };
const textMessage = (text, from, chatId) => ({ text, from, chat: { id: chatId, type: 'private' } });
const CONFLICT = 'Conflict: terminated by other getUpdates request; make sure that only one bot instance is running';

export function startTelegram(options = {}) {
  const state = {
    tokens: { ...(options.tokens || {}) },
    bots: new Map(),      // bot id -> {updates: pending updates in id order, nextId}
    sent: [],             // {token, chat_id, text}
    maxHoldMs: options.maxHoldMs === undefined ? 25000 : options.maxHoldMs,
    // every getUpdates answers this: Telegram's refusal {code, description, retry_after}, or
    // {status, text}, a page that is no JSON (a captive portal's, a firewall's)
    refuse: null,
    stall: false,         // getUpdates is read and never answered
    // what getMe answers instead of the bot, as `refuse` does for getUpdates (a busy or failing
    // API's 429 or 5xx, a gateway's page)
    getMeFault: null,
    // the answers of the next sendMessage calls, in turn, in place of the send: 'cut' (the
    // connection closed in the middle of the answer), 'taken' (the message is sent and its
    // answer never comes), {status, text} (a body that is no JSON, as a gateway sends) or
    // {code, description, retry_after} (Telegram's refusal)
    sendFaults: [],
    before: null,         // (method, body): called as each call arrives, before it is answered
    unreachable: false,   // every connection is closed as it is made: the API cannot be reached
  };
  const log = [];
  const waiters = new Set(); // open long polls: {offset, done}
  const stalled = new Set(); // responses of calls that never answer

  const cors = {
    'Access-Control-Allow-Origin': '*',
    'Access-Control-Allow-Headers': 'Content-Type',
    'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
  };

  // the first token given speaks unless a test names another
  const firstToken = Object.keys(state.tokens)[0];

  function botId(token) {
    const m = /^(\d+):/.exec(String(token));
    return m ? Number(m[1]) : String(token);
  }

  function botOf(token) {
    const id = botId(token);
    if (!state.bots.has(id)) state.bots.set(id, { updates: [], nextId: 1000 });
    return state.bots.get(id);
  }

  function queue(bot, message) {
    const u = { update_id: bot.nextId++ };
    if (message !== null) u.message = { message_id: u.update_id, date: Math.floor(Date.now() / 1000), ...message };
    bot.updates.push(u);
    return u;
  }

  const pending = (bot, offset) => {
    bot.updates = bot.updates.filter((u) => u.update_id >= offset);
    return bot.updates.slice();
  };

  // A poll held open gets the updates that arrive from its offset on; its offset confirmed only
  // what the bot held when it was called, never an update that arrived since (after a quiet week
  // one may arrive below it).
  function wake(bot) {
    for (const w of [...waiters]) {
      if (w.bot !== bot) continue;
      const list = bot.updates.filter((u) => u.update_id >= w.offset);
      if (list.length) w.done(list);
    }
  }

  const server = http.createServer((req, res) => {
    // a connection made before the host went away (kept alive) goes too
    if (state.unreachable) { req.socket.destroy(); return; }
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const send = (status, obj) => {
        if (res.writableEnded) return;
        res.writeHead(status, { ...cors, 'Content-Type': 'application/json' });
        res.end(JSON.stringify(obj));
      };
      // Telegram's refusal, with the wait it asks for when there is one
      const refuse = (r) => {
        const reply = { ok: false, error_code: r.code, description: r.description };
        if (r.retry_after !== undefined) reply.parameters = { retry_after: r.retry_after };
        send(r.code, reply);
      };
      if (req.method === 'OPTIONS') { res.writeHead(204, cors); res.end(); return; }
      const m = /^\/bot([^/]*)\/([A-Za-z]+)$/.exec(new URL(req.url, 'http://tg').pathname);
      let body = {};
      try { body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : {}; } catch (_) { body = { __unparsed: true }; }
      const entry = { method: m ? m[2] : null, token: m ? decodeURIComponent(m[1]) : null, rawToken: m ? m[1] : null, body, at: Date.now() };
      log.push(entry);
      if (m && state.before) state.before(entry.method, body);
      const unanswered = () => {
        stalled.add(res);
        res.on('close', () => stalled.delete(res));
      };
      // a page that is no JSON, with its status
      const page = (f) => {
        res.writeHead(f.status, { ...cors, 'Content-Type': 'text/html' });
        res.end(f.text);
      };
      if (!m) { send(404, { ok: false, error_code: 404, description: 'Not Found' }); return; }
      const token = entry.token;
      if (!Object.prototype.hasOwnProperty.call(state.tokens, token)) {
        send(401, { ok: false, error_code: 401, description: 'Unauthorized' });
        return;
      }
      if (entry.method === 'getMe' && state.getMeFault) {
        if (state.getMeFault.text !== undefined) page(state.getMeFault);
        else refuse(state.getMeFault);
      } else if (entry.method === 'getMe') {
        send(200, { ok: true, result: { id: botId(token), is_bot: true, first_name: 'Bot', username: state.tokens[token] } });
      } else if (entry.method === 'sendMessage') {
        const fault = state.sendFaults.shift();
        if (fault === 'cut') {
          // cut in the middle of the answer: a browser sends a request again whose connection
          // closed before any answer came
          res.writeHead(200, { ...cors, 'Content-Type': 'application/json', 'Content-Length': '64' });
          res.write('{"ok":tr');
          setTimeout(() => req.socket.destroy(), 50);
          return;
        }
        if (fault === 'taken') {
          state.sent.push({ token, chat_id: body.chat_id, text: body.text });
          unanswered();
          return;
        }
        if (fault && fault.text !== undefined) { page(fault); return; }
        if (fault) { refuse(fault); return; }
        state.sent.push({ token, chat_id: body.chat_id, text: body.text });
        send(200, { ok: true, result: { message_id: state.sent.length, chat: { id: body.chat_id }, text: body.text } });
      } else if (entry.method === 'getUpdates') {
        const bot = botOf(token);
        for (const w of [...waiters]) if (w.bot === bot) w.done(null);
        if (state.refuse && state.refuse.text !== undefined) { page(state.refuse); return; }
        if (state.refuse) { refuse(state.refuse); return; }
        if (state.stall) { unanswered(); return; }
        const offset = Number(body.offset) || 0;
        const limit = Number(body.limit) || 100;
        const now = pending(bot, offset).slice(0, limit);
        if (now.length) { send(200, { ok: true, result: now }); return; }
        const hold = Math.min(Number(body.timeout || 0) * 1000, state.maxHoldMs);
        const w = { bot, offset, entry };
        const timer = setTimeout(() => w.done([]), hold);
        w.done = (list) => {
          clearTimeout(timer);
          waiters.delete(w);
          entry.answeredAt = Date.now();
          if (list) send(200, { ok: true, result: list.slice(0, limit) });
          else send(409, { ok: false, error_code: 409, description: CONFLICT });
        };
        waiters.add(w);
        res.on('close', () => { clearTimeout(timer); waiters.delete(w); });
      } else {
        send(404, { ok: false, error_code: 404, description: 'Not Found: method not found' });
      }
    });
  });

  server.on('connection', (socket) => { if (state.unreachable) socket.destroy(); });

  return listenLoopback(server, options.port, (port) => ({
    url: 'http://127.0.0.1:' + port,
    state,
    log,
    calls(method) { return log.filter((e) => e.method === method); },
    // an update as Telegram delivers it to the bot of `token`; `message` null gives an update
    // without one
    push(message, token = firstToken) {
      const bot = botOf(token);
      const u = queue(bot, message);
      wake(bot);
      return u;
    },
    text(text, from = ALICE, chatId = 42, token = firstToken) {
      return this.push(textMessage(text, from, chatId), token);
    },
    // texts that reach the bot together, so that one poll brings them all
    texts(texts, from = ALICE, chatId = 42, token = firstToken) {
      const bot = botOf(token);
      const list = texts.map((text) => queue(bot, textMessage(text, from, chatId)));
      wake(bot);
      return list;
    },
    // a week without updates: Telegram draws the next update id of the bot anew instead of in
    // sequence (here `id`, as a test chooses it), and goes on in sequence from it
    quietWeek(id, token = firstToken) { botOf(token).nextId = id; },
    // how many updates the bot of `token` holds unconfirmed
    queued(token = firstToken) { return botOf(token).updates.length; },
    openPolls() { return waiters.size; },
    // the log entries of the polls held open now
    heldPolls() { return [...waiters].map((w) => w.entry); },
    stalledPolls() { return stalled.size; },
    // the token no longer works: every call with it answers 401
    revoke(token) { delete state.tokens[token]; },
  }), { beforeClose: () => { for (const r of stalled) r.destroy(); stalled.clear(); } });
}
