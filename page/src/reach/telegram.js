// The Telegram bot channel: the Telegram Bot API called directly; every text answered by the
// local model under the persona and the number guard.
import { inKrell } from '../core/bridge.js';
import { $$, bindClick, errText, valueOfField } from '../core/helpers.js';
import { normName } from '../core/rail.js';
import { SETTINGS } from '../core/settings.js';
import { botLike, channelNameKey, channelShown, channelToken, loopKick, loopStop, noChannelKeyText, plural, rcLog } from './channel.js';
import { rcPersona, rcReply } from './persona.js';

const TG_API = String(SETTINGS.telegramApi || 'https://api.telegram.org').replace(/\/+$/, '');

function rcSay(text) {
  const o = $$('rcOut');
  if (o) o.textContent = String(text);
}

function tgBotRefusal(name) {
  return '"' + name + '" looks like a Telegram bot username — that never gets typed anywhere; Telegram knows it from the token. ' +
    '"Speak as" wants your QUORL name (the business the bot represents), e.g. walletdemo.vesk';
}

export const RC = {
  on: false, token: null, name: null, persona: '', link: '', offset: 0, answered: 0,
  allowed: new Set(), bot: undefined, timer: null, busy: false,
};

// A token stands in the request path: characters outside a bot token's alphabet are escaped,
// so a pasted token can never add path segments or a query.
export function tgTokenPath(token) {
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

function rcStop() {
  loopStop(RC);
  channelShown('tg', 'rc', false);
  rcSay('Stopped. The token stays in this machine’s keychain; Start resumes with it.');
}

// The channel as the resume after an unlock sees it.
export const telegramChannel = { label: 'Telegram', running: () => RC.on, start: rcStart };

export function telegramBind() {
  bindClick('rcStart', rcStart);
  bindClick('rcStop', rcStop);
}
