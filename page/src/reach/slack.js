// The Slack bot channel: the app's direct-message channels polled through the shell's relay
// (slack_call), each new message answered by the local model under the persona and the guard.
import { inKrell, invoke } from '../core/bridge.js';
import { $$, bindClick, errText, valueOfField } from '../core/helpers.js';
import { normName } from '../core/rail.js';
import { TIMEOUTS, withTimeout } from '../core/request.js';
import {
  botLike, channelNameKey, channelShown, channelToken, current, faceAccepted, faceRefused, faceSay, faceShow, faceStart,
  loopRun, loopStop, noChannelKeyText, rcLog,
} from './channel.js';
import { rcPersona, rcReply } from './persona.js';

const SLACK_PREFIX = 'xoxb-';

// Slack's answers for a token that no longer works.
const SLACK_DEAD_TOKEN = ['invalid_auth', 'not_authed', 'token_revoked', 'token_expired', 'account_inactive'];

// `run` is the loop's current run; it holds the token, the app's user id, the persona, link and
// allowed numbers of its start, and `since`, its watermarks: channel id -> the `ts` after which
// a message is new, a fresh map at every start.
const SK = {
  on: false, name: null, channels: [], lastList: 0, answered: 0, timer: null, run: null,
};

function skSay(text) {
  const o = $$('skOut');
  if (o) o.textContent = String(text);
}

async function skCall(token, method, body) {
  const text = await withTimeout(invoke('slack_call', { method, token, body: JSON.stringify(body || {}) }), TIMEOUTS.slack);
  return JSON.parse(String(text));
}

// Slack's refusal of a call: its error code, and the scope it needs when it names one.
function slackRefusal(reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  const code = r.error ? String(r.error) : 'not_ok';
  return r.needed ? code + ' (needed: ' + r.needed + ')' : code;
}

// Where a channel stands by Slack's own clock, from a history read (newest first): the `ts` of
// its newest message, "0" for a channel without any.
function slackMark(messages) {
  const m = Array.isArray(messages) ? messages[0] : null;
  return m && typeof m === 'object' && m.ts !== undefined ? String(m.ts) : '0';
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
    if (tokenField) tokenField.value = '';
    skSay('Connecting to Slack…');
    const auth = await skCall(token, 'auth.test');
    if (!auth || !auth.ok) {
      const code = auth && auth.error ? String(auth.error) : 'auth_failed';
      throw new Error(code === 'invalid_auth'
        ? 'Slack refused the token — re-copy the ' + SLACK_PREFIX + ' token from OAuth & Permissions.'
        : code);
    }
    const botUser = auth.user_id !== undefined && auth.user_id !== null ? String(auth.user_id) : null;
    const key = await channelNameKey(name);
    if (!key) { skSay(noChannelKeyText(name)); return; }
    const p = await rcPersona(name, key);
    SK.name = name;
    SK.on = true;
    SK.answered = 0;
    SK.channels = [];
    SK.lastList = 0;
    channelShown('slack', 'sk', true);
    const team = auth.team ? String(auth.team) : '?';
    faceStart(SK, skSay, '🟢 Slack app answering as ' + name + '.quorl in workspace "' + team + '" — DM the app to talk to it.' +
      (p.hasFacts ? '' : '\n⚠️ No published knowledge yet — it answers from instructions only.'));
    loopRun(SK, skLoop, 4000, { ...p, token, botUser, name, since: new Map() });
  } catch (e) {
    skSay('Could not start Slack: ' + errText(e));
  }
}

// One pass of a run, all of it with the run's own token. A channel's first read in a run only
// marks where the channel stands, by Slack's clock: what was sent before is never answered.
// A pass whose run was replaced by a new start reads nothing more and drops a read that comes
// back late; the messages it read before are still answered.
async function skLoop(run) {
  const { since } = run;
  try {
    if (Date.now() - SK.lastList > 20000) {
      const list = await skCall(run.token, 'conversations.list', { types: 'im', limit: 100 });
      if (!current(SK, run)) return;
      if (list && list.ok) {
        faceAccepted(SK, 'list');
        SK.channels = (Array.isArray(list.channels) ? list.channels : []).slice(0, 10).map((c) => String(c && c.id));
      } else if (skRefused('conversations.list', 'list', list)) {
        return;
      }
      SK.lastList = Date.now();
    }
    for (const ch of SK.channels) {
      if (!current(SK, run)) return;
      const first = !since.has(ch);
      const h = await skCall(run.token, 'conversations.history', first ? { channel: ch, limit: 1 } : { channel: ch, oldest: since.get(ch), limit: 5 });
      if (!current(SK, run)) return;
      if (!h || !h.ok) {
        if (skRefused('conversations.history', 'history ' + ch, h)) return;
        continue;
      }
      faceAccepted(SK, 'history ' + ch);
      if (first) {
        since.set(ch, slackMark(h.messages));
        continue;
      }
      const msgs = Array.isArray(h.messages) ? h.messages.slice().reverse() : [];
      for (const m of msgs) {
        if (m && typeof m === 'object' && m.ts !== undefined) since.set(ch, String(m.ts));
        if (slackSkip(m, run.botUser)) continue;
        const text = String(m.text);
        rcLog('← [slack] ' + text.slice(0, 80));
        const answer = await rcReply(text, run, 'slack');
        await skCall(run.token, 'chat.postMessage', { channel: ch, text: answer.slice(0, 3500) });
        if (current(SK, run)) SK.answered += 1;
        rcLog('→ [slack] ' + answer.slice(0, 80));
        faceSay(SK, run, skSay, '🟢 Slack answering as ' + run.name + '.quorl — ' + SK.answered + ' handled on this machine.');
      }
    }
  } catch (e) {
    if (current(SK, run)) rcLog('[slack] blip: ' + errText(e).slice(0, 60));
  } finally {
    faceShow(SK, run, skSay, (t) => '⚠️ Slack refuses ' + t);
  }
}

// A refused read stands in the log and the status; a token Slack no longer accepts stops the
// channel (true then).
function skRefused(method, source, reply) {
  const refusal = slackRefusal(reply);
  faceRefused(SK, source, method + ': ' + refusal, (t) => rcLog('[slack] refused ' + t));
  if (!SLACK_DEAD_TOKEN.includes(reply && reply.error)) return false;
  loopStop(SK);
  channelShown('slack', 'sk', false);
  skSay('⛔ Slack no longer accepts this bot token (' + refusal + ') — the channel stopped. Paste a new ' + SLACK_PREFIX + ' token and press Start Slack.');
  return true;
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
