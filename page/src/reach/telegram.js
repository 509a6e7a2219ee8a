// The Telegram bot channel: the Telegram Bot API called directly; every text answered by the
// local model under the persona and the number guard.
import { inKrell } from '../core/bridge.js';
import { $$, bindClick, errText, orMark, valueOfField } from '../core/helpers.js';
import { normName } from '../core/rail.js';
import { TIMEOUTS, fetchJson, fetchRead } from '../core/request.js';
import { SETTINGS } from '../core/settings.js';
import {
  botLike, channelNameKey, channelShown, channelToken, current, earlierDone, faceAccepted, faceRefused, faceSay, faceShow,
  faceStart, live, loopRun, loopStop, noChannelKeyText, plural, rcLog, tokenNow,
} from './channel.js';
import { keptChange, keptRead } from './kept.js';
import { rcPersona, rcReply } from './persona.js';
import { handled, heldOff, readOutcome, sendReply, telegramAnswer } from './reply-rule.js';

const TG_API = String(SETTINGS.telegramApi || 'https://api.telegram.org').replace(/\/+$/, '');

function rcSay(text) {
  const o = $$('rcOut');
  if (o) o.textContent = String(text);
}

function tgBotRefusal(name) {
  return '"' + name + '" looks like a Telegram bot username — that never gets typed anywhere; Telegram knows it from the token. ' +
    '"Speak as" wants your QUORL name (the business the bot represents), e.g. walletdemo.vesk';
}

const TG_STOPPED = 'Stopped. The token stays in this machine’s keychain; Start resumes with it.';

function tgTokenDead(refusal) {
  return '⛔ Telegram no longer accepts this bot token (' + refusal + ') — the channel stopped. Paste a new token from @BotFather and press Start.';
}

// `run` is the loop's current run; it holds the token, the bot (`bot`: its Telegram id, else its
// token), persona, link and allowed numbers of its start. `name` and `bot` (the username) are the
// current run's. The next update to ask each bot for is kept (kept.js) by bot id, over Stop and
// Start, a reload and a restart, so that nothing handled is asked for again whichever bot ran
// between.
export const RC = {
  on: false, name: null, answered: 0, bot: undefined, timer: null, run: null,
};

// A token stands in the request path: characters outside a bot token's alphabet are escaped,
// so a pasted token can never add path segments or a query.
export function tgTokenPath(token) {
  return String(token).replace(/[^A-Za-z0-9:_-]/g, (c) => encodeURIComponent(c));
}

function tgUrl(token, method) {
  return TG_API + '/bot' + tgTokenPath(token) + '/' + method;
}

function tgInit(body) {
  return { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: body ? JSON.stringify(body) : '{}' };
}

async function rcTg(token, method, body, ms = TIMEOUTS.telegram, signal) {
  return fetchJson(tgUrl(token, method), tgInit(body), ms, signal);
}

// The same call, giving its HTTP status beside the reply (undefined when it is no JSON). A body
// cut off before its end fails the call: no answer came.
async function tgAnswer(token, method, body, ms = TIMEOUTS.telegram, signal) {
  return fetchRead(tgUrl(token, method), tgInit(body), ms, signal, async (r) => {
    const text = await r.text();
    try {
      return { status: r.status, reply: JSON.parse(text) };
    } catch (_) {
      return { status: r.status, reply: undefined };
    }
  });
}

// The channel's start line: the bot (its username, "?" when Telegram gave none) and the name.
export function rcStartedText(bot, name, hasFacts) {
  return '🟢 @' + orMark(bot) + ' is answering as ' + name + '.quorl from this machine.' +
    (hasFacts ? '' : '\n⚠️ No published knowledge yet — it answers from instructions only (🧩 page → Knowledge).');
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
    if (tokenField) tokenField.value = '';
    const key = await channelNameKey(name);
    if (!key) { rcSay(noChannelKeyText(name)); return; }
    rcSay('Connecting…');
    const me = await rcTg(token, 'getMe');
    if (!me || !me.ok) throw new Error('Telegram refused the token — check it with @BotFather.');
    const p = await rcPersona(name, key);
    const result = me.result && typeof me.result === 'object' ? me.result : {};
    // the bot by its Telegram id; without one, its token stands for it
    const byId = result.id !== undefined && result.id !== null;
    const bot = byId ? String(result.id) : token;
    RC.name = name;
    RC.bot = result.username !== undefined ? String(result.username) : undefined;
    RC.on = true;
    RC.answered = 0;
    channelShown('tg', 'rc', true);
    faceStart(RC, rcSay, rcStartedText(RC.bot, name, p.hasFacts));
    loopRun(RC, rcLoop, 1500, { ...p, token, bot, byId, name });
  } catch (e) {
    rcSay('Could not start: ' + errText(e));
  }
}

function tgSender(from) {
  const f = from && typeof from === 'object' ? from : {};
  return f.username || f.first_name || 'contact';
}

// The next update to ask the run's bot for, kept by bot id (a bot known only by its token keeps
// it for the page's life).
function offsetOf(run) {
  const k = keptRead('tg', run.bot, run.byId);
  return k && Number.isSafeInteger(k.offset) && k.offset > 0 ? k.offset : 0;
}

function offsetSet(run, offset) {
  keptChange('tg', run.bot, (k) => ({ ...k, offset }), run.byId);
}

// A pass keeps its batch while no later run speaks for its bot: a later run of the same bot
// asks for the rest of the batch itself once the message in hand is sent.
function batchKept(run) {
  return current(RC, run) || RC.run.bot !== run.bot;
}

// One pass of a run, all of it as the run's own bot: a long poll, then each message answered in
// turn and confirmed to Telegram as soon as it is handled (with the updates skipped before it;
// those skipped at the end of the batch once it is done), so that whatever ends the page, the
// next run asks from the update after the last one handled. A reply counts as handled from the
// moment it is sent: the offset moves past its update before the send, so that a reload while
// the send is on its way never sends it again. A send Telegram refuses for now (reply-rule.js)
// moves the offset back to its update, left unconfirmed, and ends the pass: a later pass, or the
// next run after a Stop or a reload, answers it after the wait Telegram names. A run that
// replaced a run of the same bot polls only once the pass of that run is done. A pass whose run
// was replaced by a new start drops what its poll brings (those updates stay with Telegram for
// the bot's next run); one replaced while it answers goes on with its batch unless the new run
// is of the same bot, which takes over the rest once the message in hand is handled, through the
// new run's token.
async function rcLoop(run) {
  await earlierDone(run);
  if (!live(RC, run)) return;
  const from = offsetOf(run);
  let confirmed = from;
  try {
    const poll = await tgAnswer(run.token, 'getUpdates', { offset: from, timeout: 25, allowed_updates: ['message'] }, TIMEOUTS.telegramPoll, run.abort.signal);
    if (!current(RC, run)) return;
    const r = poll.reply;
    if (!r || r.ok !== true) {
      tgRefused(run, readOutcome(telegramAnswer(poll.status, r)), true);
      return;
    }
    faceAccepted(RC, 'poll');
    const updates = Array.isArray(r.result) ? r.result : [];
    for (const u of updates) {
      if (!batchKept(run)) return;
      // the offset moves past an update once it is skipped, or once its answer is sent
      const past = Number(u.update_id) + 1;
      const m = u.message;
      if (!m || !m.text || (m.from && m.from.is_bot === true)) { offsetSet(run, past); continue; }
      const text = String(m.text);
      rcLog('← ' + tgSender(m.from) + ': ' + text.slice(0, 80));
      const answer = await rcReply(text, run, 'tg');
      offsetSet(run, past);
      const sent = await sendReply(() => tgAnswer(tokenNow(RC, run), 'sendMessage', { chat_id: m.chat && m.chat.id, text: answer.slice(0, 3500) }),
        (a) => telegramAnswer(a.status, a.reply));
      if (!handled(sent)) {
        offsetSet(run, past - 1);
        tgRefused(run, sent, false);
        return;
      }
      if (sent.kind === 'refused') rcLog('Telegram refused: ' + sent.refusal);
      if (sent.kind === 'unknown') rcLog('net blip: ' + sent.refusal.slice(0, 60));
      if (current(RC, run)) RC.answered += 1;
      rcLog('→ ' + answer.slice(0, 80));
      faceSay(RC, run, rcSay, '🟢 Answering as ' + run.name + '.quorl — ' + RC.answered + ' message' + plural(RC.answered) + ' handled on this machine.');
      confirmed = await tgConfirm(run);
    }
  } catch (e) {
    if (current(RC, run)) rcLog('net blip: ' + errText(e).slice(0, 60));
  } finally {
    if (offsetOf(run) !== confirmed) await tgConfirm(run);
    faceShow(RC, run, rcSay, tgHeldText);
  }
}

function tgHeldText(held) {
  return '⏸ Telegram holds this bot off for ' + held.seconds + ' s (' + held.outcome.refusal + ') — the messages waiting are answered after it.';
}

// Telegram drops the bot's updates below the offset of a poll; this one waits for nothing.
// Gives the offset confirmed.
async function tgConfirm(run) {
  const offset = offsetOf(run);
  try {
    await rcTg(tokenNow(RC, run), 'getUpdates', { offset, limit: 1, timeout: 0 });
  } catch (e) {
    rcLog('net blip: ' + errText(e).slice(0, 60));
  }
  return offset;
}

// A refused poll (`poll`) stands in the log and the status, a refused send in the log; one
// refused for now holds the run's next pass off, a send so with the wait in the status. A token
// Telegram no longer knows stops the channel while it runs as this bot.
function tgRefused(run, outcome, poll) {
  const log = (t) => rcLog('Telegram refused: ' + t);
  if (poll) {
    const shown = (outcome.unreached ? '⚠️ Telegram could not be reached: ' : '⚠️ Telegram refuses to deliver messages: ') + outcome.refusal;
    faceRefused(RC, 'poll', { text: outcome.refusal, shown }, log);
  } else {
    log(outcome.refusal);
  }
  if (outcome.kind === 'later') heldOff(run, outcome, !poll);
  if (!outcome.dead || !RC.on || RC.run.bot !== run.bot) return;
  loopStop(RC);
  channelShown('tg', 'rc', false);
  rcSay(tgTokenDead(outcome.refusal));
}

function rcStop() {
  loopStop(RC);
  channelShown('tg', 'rc', false);
  rcSay(TG_STOPPED);
}

// The channel as the resume after an unlock sees it.
export const telegramChannel = { label: 'Telegram', running: () => RC.on, start: rcStart };

export function telegramBind() {
  bindClick('rcStart', rcStart);
  bindClick('rcStop', rcStop);
}
