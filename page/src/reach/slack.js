// The Slack bot channel: the app's direct-message channels polled through the shell's relay
// (slack_call), each new message answered by the local model under the persona and the guard.
import { inKrell, invoke } from '../core/bridge.js';
import { $$, bindClick, errText, valueOfField } from '../core/helpers.js';
import { normName } from '../core/rail.js';
import { botLike, channelNameKey, channelShown, channelToken, loopKick, loopStop, noChannelKeyText, rcLog } from './channel.js';
import { rcPersona, rcReply } from './persona.js';

const SLACK_PREFIX = 'xoxb-';

const SK = {
  on: false, token: null, name: null, botUser: null, persona: '', allowed: new Set(), link: '',
  since: {}, channels: [], lastList: 0, answered: 0, timer: null, busy: false,
};

function skSay(text) {
  const o = $$('skOut');
  if (o) o.textContent = String(text);
}

async function skCall(method, body) {
  const text = await invoke('slack_call', { method, token: SK.token, body: JSON.stringify(body || {}) });
  return JSON.parse(String(text));
}

// Slack's time-stamp form: seconds since the epoch with six decimals.
export function slackTs(ms) {
  return (Number(ms) / 1000).toFixed(6);
}

// A message the app does not answer: its own, another bot's, one with a subtype, an empty one.
export function slackSkip(m, botUser) {
  return !m || typeof m !== 'object' || !!m.bot_id || (!!botUser && m.user === botUser) || !!m.subtype || !m.text;
}

async function skStart() {
  if (!inKrell()) { skSay('Desktop app only.'); return; }
  const name = normName(valueOfField('rcName'));
  if (!name) { skSay('Fill "Speak as" at the top of this page first — Slack answers as the same name.'); return; }
  if (botLike(name)) { skSay('"Speak as" wants your QUORL name (e.g. walletdemo.vesk), not a bot username.'); return; }
  const tokenField = $$('skToken');
  const typed = String(tokenField ? tokenField.value : '').trim();
  try {
    const token = await channelToken('_slack_' + name, typed);
    if (!token) { skSay('Paste your ' + SLACK_PREFIX + ' bot token first.'); return; }
    SK.token = token;
    if (tokenField) tokenField.value = '';
    skSay('Connecting to Slack…');
    const auth = await skCall('auth.test');
    if (!auth || !auth.ok) {
      const code = auth && auth.error ? String(auth.error) : 'auth_failed';
      throw new Error(code === 'invalid_auth'
        ? 'Slack refused the token — re-copy the ' + SLACK_PREFIX + ' token from OAuth & Permissions.'
        : code);
    }
    SK.botUser = auth.user_id !== undefined && auth.user_id !== null ? String(auth.user_id) : null;
    const key = await channelNameKey(name);
    if (!key) { skSay(noChannelKeyText(name)); return; }
    const p = await rcPersona(name, key);
    SK.persona = p.persona;
    SK.allowed = p.allowed;
    SK.link = p.link;
    SK.name = name;
    SK.on = true;
    SK.answered = 0;
    SK.since = {};
    SK.channels = [];
    SK.lastList = 0;
    channelShown('slack', 'sk', true);
    const team = auth.team ? String(auth.team) : '?';
    skSay('🟢 Slack app answering as ' + name + '.quorl in workspace "' + team + '" — DM the app to talk to it.' +
      (p.hasFacts ? '' : '\n⚠️ No published knowledge yet — it answers from instructions only.'));
    loopKick(SK, skLoop, 4000);
  } catch (e) {
    skSay('Could not start Slack: ' + errText(e));
  }
}

async function skLoop() {
  if (!SK.on) return;
  try {
    if (Date.now() - SK.lastList > 20000) {
      const list = await skCall('conversations.list', { types: 'im', limit: 100 });
      if (list && list.ok) {
        SK.channels = (Array.isArray(list.channels) ? list.channels : []).slice(0, 10).map((c) => String(c && c.id));
      }
      SK.lastList = Date.now();
    }
    for (const ch of SK.channels) {
      if (!SK.since[ch]) SK.since[ch] = slackTs(Date.now());
      const h = await skCall('conversations.history', { channel: ch, oldest: SK.since[ch], limit: 5 });
      if (!h || !h.ok) continue;
      const msgs = Array.isArray(h.messages) ? h.messages.slice().reverse() : [];
      for (const m of msgs) {
        if (m && typeof m === 'object' && m.ts !== undefined) SK.since[ch] = String(m.ts);
        if (slackSkip(m, SK.botUser)) continue;
        const text = String(m.text);
        rcLog('← [slack] ' + text.slice(0, 80));
        const answer = await rcReply(text, SK, 'slack');
        await skCall('chat.postMessage', { channel: ch, text: answer.slice(0, 3500) });
        SK.answered += 1;
        rcLog('→ [slack] ' + answer.slice(0, 80));
        skSay('🟢 Slack answering as ' + SK.name + '.quorl — ' + SK.answered + ' handled on this machine.');
      }
    }
  } catch (e) {
    rcLog('[slack] blip: ' + errText(e).slice(0, 60));
  }
}

function skStop() {
  loopStop(SK);
  channelShown('slack', 'sk', false);
  skSay('Slack stopped. The token stays in this machine’s keychain; Start resumes with it.');
}

// The channel as the resume after an unlock sees it.
export const slackChannel = { label: 'Slack', running: () => SK.on, start: skStart };

export function slackBind() {
  bindClick('skStart', skStart);
  bindClick('skStop', skStop);
}
