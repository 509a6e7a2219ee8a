// Reach: the shared status log, the timer-chain loops of the bot channels and the job loop, and
// the Telegram bot channel (Telegram Bot API called directly; every text answered by the local
// model under the persona and the number guard).

const TG_API = String(SETTINGS.telegramApi || 'https://api.telegram.org').replace(/\/+$/, '');

// Puts a template's content into a host element (a card of another area), or, without that
// host, into a card of its own standing where the template stands.
function mountTemplate(tplId, host, page) {
  const tpl = $$(tplId);
  if (!tpl || !tpl.content) return;
  const frag = tpl.content.cloneNode(true);
  if (host) host.appendChild(frag);
  else tpl.replaceWith(el('section', { 'data-page': page, class: 'card p-6' }, frag));
  if (tpl.isConnected) tpl.remove();
}

// A loop as a chain of timers: one pass at a time, the next armed `ms` after the last one
// ended, while `st.on`. Kicking a loop that is already armed or mid-pass does nothing, so a
// channel never runs two loops; a stop lets a pass under way finish and arms nothing after it.
function loopKick(st, pass, ms) {
  if (st.busy || st.timer) return;
  const run = () => {
    st.timer = null;
    if (!st.on) return;
    st.busy = true;
    Promise.resolve().then(pass).catch(() => {}).finally(() => {
      st.busy = false;
      if (st.on && !st.timer) st.timer = setTimeout(run, ms);
    });
  };
  run();
}

function loopStop(st) {
  st.on = false;
  if (st.timer) clearTimeout(st.timer);
  st.timer = null;
}

// The reach log: newest line first, cut to 4000 characters.
function rcLogText(old, time, text) {
  return (String(time) + '  ' + String(text) + '\n' + String(old || '')).slice(0, 4000);
}

function rcLog(text) {
  const box = $$('rcLog');
  if (box) box.textContent = rcLogText(box.textContent, new Date().toLocaleTimeString(), text);
}

function rcSay(text) {
  const o = $$('rcOut');
  if (o) o.textContent = String(text);
}

// A bot's username typed where a network name belongs: ends in "bot", with or without "_".
function botLike(name) {
  return /bot$/i.test(String(name));
}

function tgBotRefusal(name) {
  return '"' + name + '" looks like a Telegram bot username — that never gets typed anywhere; Telegram knows it from the token. ' +
    '"Speak as" wants your QUORL name (the business the bot represents), e.g. walletdemo.vesk';
}

function noChannelKeyText(name) {
  return 'No API key for "' + name + '" on this machine — claim it in 🔒 Account & backup first.';
}

// "s" after a count other than 1.
function plural(n) {
  return n === 1 ? '' : 's';
}

const RC = {
  on: false, token: null, name: null, persona: '', link: '', offset: 0, answered: 0,
  allowed: new Set(), bot: undefined, timer: null, busy: false,
};

// A token stands in the request path: characters outside a bot token's alphabet are escaped,
// so a pasted token can never add path segments or a query.
function tgTokenPath(token) {
  return String(token).replace(/[^A-Za-z0-9:_-]/g, (c) => encodeURIComponent(c));
}

async function rcTg(method, body) {
  const r = await fetch(TG_API + '/bot' + tgTokenPath(RC.token) + '/' + method, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: body ? JSON.stringify(body) : '{}',
  });
  return r.json();
}

// The token for a channel: a typed one is stored at once; else the stored one. Null when none.
async function channelToken(entry, typed) {
  if (typed) {
    await invoke('apikey_store', { name: entry, key: typed });
    return typed;
  }
  const k = await invoke('apikey_get', { name: entry });
  return typeof k === 'string' && k ? k : null;
}

async function channelNameKey(name) {
  const k = await invoke('apikey_get', { name });
  return typeof k === 'string' && k ? k : null;
}

async function rcStart() {
  if (!inKrell()) { rcSay('Desktop app only.'); return; }
  const name = normName(valueOfField('rcName'));
  const tokenField = $$('rcToken');
  const typed = String(tokenField ? tokenField.value : '').trim();
  if (!name) { rcSay('Which name does this bot speak as?'); return; }
  if (botLike(name)) { rcSay(tgBotRefusal(name)); return; }
  try {
    const token = await channelToken('_tgbot_' + name, typed);
    if (!token) { rcSay('Paste your bot token from @BotFather first.'); return; }
    RC.token = token;
    if (tokenField) tokenField.value = '';
    const key = await channelNameKey(name);
    if (!key) { rcSay(noChannelKeyText(name)); return; }
    rcSay('Connecting…');
    const me = await rcTg('getMe');
    if (!me || !me.ok) throw new Error('Telegram refused the token — check it with @BotFather.');
    const p = await rcPersona(name, key);
    RC.persona = p.persona;
    RC.link = p.link;
    RC.allowed = p.allowed;
    RC.name = name;
    RC.bot = me.result && me.result.username !== undefined ? String(me.result.username) : undefined;
    RC.on = true;
    RC.offset = 0;
    RC.answered = 0;
    channelShown('tg', 'rc', true);
    rcSay('🟢 @' + RC.bot + ' is answering as ' + name + '.quorl from this machine.' +
      (p.hasFacts ? '' : '\n⚠️ No published knowledge yet — it answers from instructions only (🧩 page → Knowledge).'));
    loopKick(RC, rcLoop, 1500);
  } catch (e) {
    rcSay('Could not start: ' + errText(e));
  }
}

function tgSender(from) {
  const f = from && typeof from === 'object' ? from : {};
  return f.username || f.first_name || 'contact';
}

// One pass: a long poll, then each message answered in turn.
async function rcLoop() {
  if (!RC.on) return;
  try {
    const r = await rcTg('getUpdates', { offset: RC.offset, timeout: 25, allowed_updates: ['message'] });
    const updates = r && Array.isArray(r.result) ? r.result : [];
    for (const u of updates) {
      RC.offset = Number(u.update_id) + 1;
      const m = u.message;
      if (!m || !m.text || (m.from && m.from.is_bot === true)) continue;
      const text = String(m.text);
      rcLog('← ' + tgSender(m.from) + ': ' + text.slice(0, 80));
      const answer = await rcReply(text, RC, 'tg');
      await rcTg('sendMessage', { chat_id: m.chat && m.chat.id, text: answer.slice(0, 3500) });
      RC.answered += 1;
      rcLog('→ ' + answer.slice(0, 80));
      rcSay('🟢 Answering as ' + RC.name + '.quorl — ' + RC.answered + ' message' + plural(RC.answered) + ' handled on this machine.');
    }
  } catch (e) {
    rcLog('net blip: ' + errText(e).slice(0, 60));
  }
}

// A channel's running or stopped face: its flag, its Start and Stop buttons (ids prefix +
// "Start" / "Stop").
function channelShown(word, prefix, running) {
  chanFlag(word, running);
  $$(prefix + 'Start').classList.toggle('hidden', running);
  $$(prefix + 'Stop').classList.toggle('hidden', !running);
}

function rcStop() {
  loopStop(RC);
  channelShown('tg', 'rc', false);
  rcSay('Stopped. The token stays in this machine’s keychain; Start resumes with it.');
}

CHANNELS.tg = { label: 'Telegram', running: () => RC.on, start: rcStart };

onStart(7, () => {
  bindClick('rcStart', rcStart);
  bindClick('rcStop', rcStop);
});
