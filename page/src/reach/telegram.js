// The Telegram bot channel: the Telegram Bot API called directly; every text answered by the
// local model under the persona and the number guard.
import { inKrell } from '../core/bridge.js';
import { $$, bindClick, errText, orMark, valueOfField } from '../core/helpers.js';
import { normName, storedKey } from '../core/rail.js';
import { TIMEOUTS, fetchJson, fetchRead } from '../core/request.js';
import { SETTINGS } from '../core/settings.js';
import {
  botLike, channelShown, channelToken, current, earlierDone, faceAccepted, faceKept, faceRefused, faceSay, faceShow,
  faceStart, live, loopRun, loopStop, noChannelKeyText, plural, pressed, rcLog, refusedForGood, startFailText, startRetried, tokenNow,
} from './channel.js';
import { keptChange, keptOnDisk, keptRead } from './kept.js';
import { rcPersona, rcReply } from './persona.js';
import { handled, heldOff, readOutcome, sendReply, telegramAnswer, unansweredOutcome } from './reply-rule.js';

const TG_API = String(SETTINGS.telegramApi || 'https://api.telegram.org').replace(/\/+$/, '');
const TG_HOST = (() => { try { return new URL(TG_API).host; } catch (_) { return TG_API; } })();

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
// current run's. The updates each bot has handled are kept (kept.js) by bot id, over Stop and
// Start, a reload and a restart, so that nothing handled is answered again whichever bot ran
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
    const key = await storedKey(name);
    if (!key) { rcSay(noChannelKeyText(name)); return; }
    rcSay('Connecting…');
    const got = await tgAnswer(token, 'getMe');
    const me = got.reply;
    if (!me || me.ok !== true) {
      const said = telegramAnswer(got.status, me);
      // Telegram answers 401 for a token it does not know, 404 for one it cannot read
      if (said.dead || Number(me && me.error_code) === 404) throw refusedForGood('Telegram refused the token — check it with @BotFather.');
      throw new Error((said.unreached ? 'Telegram could not be reached' : 'Telegram is busy or failing') + ' (getMe: ' + said.refusal + ')');
    }
    const p = await rcPersona(name, key);
    const result = me.result && typeof me.result === 'object' ? me.result : {};
    // the bot by its Telegram id; without one, its token stands for it
    const byId = result.id !== undefined && result.id !== null;
    const bot = byId ? String(result.id) : token;
    RC.name = name;
    RC.bot = result.username !== undefined ? String(result.username) : undefined;
    RC.on = true;
    RC.answered = answeredOf({ bot, byId });
    channelShown('tg', 'rc', true);
    faceStart(RC, rcSay, rcStartedText(RC.bot, name, p.hasFacts));
    loopRun(RC, rcLoop, 1500, { ...p, token, bot, byId, name });
    return { started: true };
  } catch (e) {
    const shown = 'Could not start: ' + startFailText(errText(e));
    rcSay(shown);
    return startRetried(e) ? { retry: shown } : {};
  }
}

function tgSender(from) {
  const f = from && typeof from === 'object' ? from : {};
  return f.username || f.first_name || 'contact';
}

// The updates the run's bot has handled (answered, refused for good or skipped), kept by bot id
// (a bot known only by its token keeps them for the page's life): the last HANDLED_KEPT of them,
// oldest first. Telegram draws a bot's update ids anew after a quiet week, so an offset reached
// says nothing about an update not read yet: every long poll asks for the earliest update
// Telegram holds unconfirmed and skips those recorded here.
const HANDLED_KEPT = 200;

function handledOf(run) {
  const k = keptRead('tg', run.bot, run.byId);
  return k && Array.isArray(k.handled) ? k.handled.filter(Number.isSafeInteger) : [];
}

function handledSet(run, change) {
  keptChange('tg', run.bot, (k) => {
    const ids = change(Array.isArray(k.handled) ? k.handled.filter(Number.isSafeInteger) : []);
    const next = { ...k, handled: ids.slice(-HANDLED_KEPT) };
    delete next.offset;
    return next;
  }, run.byId);
}

const isCount = (n) => Number.isSafeInteger(n) && n >= 0;

// The messages this machine answered for the bot, kept with its handled updates: the status
// counts on from them over Stop and Start, a reload and a restart.
function answeredOf(run) {
  const k = keptRead('tg', run.bot, run.byId);
  return k && isCount(k.answered) ? k.answered : 0;
}

function answeredAdd(run) {
  return keptChange('tg', run.bot, (k) => ({ ...k, answered: (isCount(k.answered) ? k.answered : 0) + 1 }), run.byId).answered;
}

function handledAdd(run, id) {
  handledSet(run, (ids) => [...ids.filter((x) => x !== id), id]);
}

function handledDrop(run, id) {
  handledSet(run, (ids) => ids.filter((x) => x !== id));
}

// The batch a poll took, recorded with the bot's handled updates before it is confirmed to
// Telegram, so that no other poll (another copy of the bot, a reload) is handed it again: the
// texts not answered yet, oldest first ({id, chat, from, text}).
function batchOf(run) {
  const k = keptRead('tg', run.bot, run.byId);
  return k && Array.isArray(k.batch) ? k.batch.filter((b) => b && Number.isSafeInteger(b.id) && typeof b.text === 'string') : [];
}

// `confirm`: the offset past the poll that brought the batch, kept until Telegram took it.
function batchSet(run, batch, confirm) {
  keptChange('tg', run.bot, (k) => {
    const next = { ...k, batch };
    if (confirm) next.confirm = confirm;
    if (!batch.length || confirm === null) delete next.confirm;
    if (!batch.length) delete next.batch;
    return next;
  }, run.byId);
}

function confirmOf(run) {
  const k = keptRead('tg', run.bot, run.byId);
  return k && Number.isSafeInteger(k.confirm) ? k.confirm : 0;
}

// The updates a poll brought that are new (neither handled nor recorded), added to the record:
// a text to answer, or an update skipped at once.
function batchTake(run, updates, confirm) {
  const known = new Set([...handledOf(run), ...batchOf(run).map((b) => b.id)]);
  const taken = [];
  for (const u of updates) {
    const id = Number(u && u.update_id);
    if (!Number.isSafeInteger(id) || known.has(id)) continue;
    known.add(id);
    const m = u.message;
    if (!m || !m.text || (m.from && m.from.is_bot === true)) handledAdd(run, id);
    else taken.push({ id, chat: m.chat && m.chat.id, from: tgSender(m.from), text: String(m.text) });
  }
  if (taken.length) batchSet(run, [...batchOf(run), ...taken], confirm);
}

// A pass answers the recorded batch while no later run speaks for its bot: a later run of the
// same bot answers the rest from the record itself once the message in hand is sent.
function batchKept(run) {
  return current(RC, run) || RC.run.bot !== run.bot;
}

// One pass of a run, all of it as the run's own bot: what an earlier pass recorded and left
// unanswered first; then a long poll, whose updates are recorded and confirmed to Telegram at
// once (`run.offset`, past the last one), then answered in turn from the record. Every long poll
// asks for the earliest update unconfirmed (offset 0), whether the run began a minute or a month
// ago, and an update handled or recorded already (one whose confirmation was lost) is skipped. A
// reply counts as handled from the moment it is sent: it leaves the record before the send, so
// that a reload while the send is on its way never sends it again. A send Telegram refuses for
// now (reply-rule.js) puts it back in the record and ends the pass: a later pass, or the next
// run after a Stop or a reload, answers it after the wait Telegram names. A run that replaced a
// run of the same bot polls only once the pass of that run is done. A pass whose run was
// replaced by a new start drops what its poll brings (those updates stay with Telegram for the
// bot's next run); one replaced while it answers goes on with its batch unless the new run is of
// the same bot, which takes over the rest once the message in hand is handled, through the new
// run's token.
async function rcLoop(run) {
  await earlierDone(run);
  if (!live(RC, run)) return;
  try {
    if (batchOf(run).length) {
      // a batch an earlier run recorded and Telegram did not take the confirm of is confirmed
      // first; once taken, never again: the ids drawn anew after a quiet week may lie below it
      if (!run.offset) run.offset = confirmOf(run);
      if (run.offset && run.offset !== run.confirmed && !(await tgConfirm(run))) return;
      await tgAnswerBatch(run);
      return;
    }
    let poll;
    try {
      poll = await tgAnswer(run.token, 'getUpdates', { offset: 0, timeout: 25, allowed_updates: ['message'] }, TIMEOUTS.telegramPoll, run.abort.signal);
    } catch (e) {
      // no answer came: the API could not be reached
      if (current(RC, run)) tgRefused(run, { ...unansweredOutcome(errText(e)), host: TG_HOST }, true);
      return;
    }
    if (!current(RC, run)) return;
    const r = poll.reply;
    if (tgConflict(poll.status, r)) { tgLost(run, r); return; }
    if (!r || r.ok !== true) {
      tgRefused(run, readOutcome(telegramAnswer(poll.status, r)), true);
      return;
    }
    faceAccepted(RC, 'poll');
    const updates = Array.isArray(r.result) ? r.result : [];
    const ids = updates.map((u) => Number(u && u.update_id)).filter(Number.isSafeInteger);
    if (ids.length) run.offset = Math.max(...ids) + 1;
    batchTake(run, updates, run.offset);
    if (ids.length) {
      // a batch is answered only once Telegram has dropped it: no other poll is handed it again
      if (!(await tgConfirm(run)) || run.lost) return;
    }
    await tgAnswerBatch(run);
  } catch (e) {
    if (current(RC, run)) rcLog('net blip: ' + errText(e).slice(0, 60));
  } finally {
    // a confirm refused for now waits for the next pass, after the wait Telegram named
    if (run.offset && run.offset !== run.confirmed && !run.lost && !run.held) await tgConfirm(run);
    if (current(RC, run)) faceKept(RC, run, 'tg', 'Telegram', (t) => rcLog('⚠ ' + t));
    faceShow(RC, run, rcSay, tgHeldText);
  }
}

// The recorded batch answered oldest first.
async function tgAnswerBatch(run) {
  for (;;) {
    const b = batchOf(run)[0];
    if (!b || !batchKept(run)) return;
    rcLog('← ' + b.from + ': ' + b.text.slice(0, 80));
    const answer = await rcReply(b.text, run, 'tg');
    if (run.lost) return;
    const rest = batchOf(run);
    if (!rest.some((x) => x.id === b.id)) continue;
    batchSet(run, rest.filter((x) => x.id !== b.id));
    handledAdd(run, b.id);
    const sent = await sendReply(() => tgAnswer(tokenNow(RC, run), 'sendMessage', { chat_id: b.chat, text: answer.slice(0, 3500) }),
      (a) => telegramAnswer(a.status, a.reply));
    if (!handled(sent)) {
      handledDrop(run, b.id);
      batchSet(run, [b, ...batchOf(run).filter((x) => x.id !== b.id)]);
      tgRefused(run, sent, false);
      return;
    }
    tgSent(sent);
    if (sent.kind === 'unknown') rcLog('net blip: ' + sent.refusal.slice(0, 60));
    const answered = answeredAdd(run);
    if (current(RC, run)) RC.answered = answered;
    rcLog('→ ' + answer.slice(0, 80));
    faceSay(RC, run, rcSay, '🟢 Answering as ' + run.name + '.quorl — ' + RC.answered + ' message' + plural(RC.answered) + ' handled on this machine.');
  }
}

// Telegram gives a bot's updates to its newest poll only: a poll another copy of the bot
// made later ends this one with 409 Conflict, "terminated by other getUpdates request" (a 409
// for a webhook set is a refusal like any other).
function tgConflict(status, reply) {
  const code = Number(reply && reply.error_code) || Number(status);
  return code === 409 && /terminated by other getUpdates/i.test(String(reply && reply.description));
}

// The run lost its updates to another copy of the bot: it sends nothing more, and the channel
// stops while it runs as this bot.
function tgLost(run, reply) {
  run.lost = true;
  const why = [reply && reply.error_code, reply && reply.description].filter((v) => v !== undefined && v !== null && v !== '').join(' ') || '409';
  rcLog('Telegram refused: ' + why);
  if (!RC.on || RC.run.bot !== run.bot) return;
  loopStop(RC);
  channelShown('tg', 'rc', false);
  rcSay(tgConflictText(why));
}

function tgConflictText(why) {
  return '⛔ Another copy of this bot is answering (Telegram: ' + why + ') — this machine stopped, so that no customer is answered twice. ' +
    'Stop the bot there and press Start to answer from this machine.';
}

// A send Telegram refused for the message itself stands in the status until a send is taken.
function tgSent(sent) {
  if (sent.kind === 'refused') {
    const text = 'sendMessage: ' + sent.refusal;
    faceRefused(RC, 'send', { text, shown: '⚠️ Telegram refuses ' + text }, (t) => rcLog('Telegram refused: ' + t));
  } else if (sent.kind === 'answered') {
    faceAccepted(RC, 'send');
  }
}

function tgHeldText(held) {
  return '⏸ Telegram holds this bot off for ' + held.seconds + ' s (' + held.outcome.refusal + ') — the messages waiting are answered after it.';
}

// Telegram drops the bot's updates below the offset of a poll: the run's offset, past updates it
// has read. This one waits only for what the run kept to reach the disk. False while the batch
// is to wait: a refusal for now or no answer, which leave the offset to confirm again.
async function tgConfirm(run) {
  const offset = run.offset;
  await keptOnDisk();
  try {
    const r = await rcTg(tokenNow(RC, run), 'getUpdates', { offset, limit: 1, timeout: 0 });
    if (tgConflict(r && r.error_code, r)) { tgLost(run, r); return false; }
    if (!r || r.ok !== true) {
      // refused for now (or the token dead): as a refused poll; refused otherwise, the batch is answered all the same
      const said = readOutcome(telegramAnswer(r && r.error_code, r));
      tgRefused(run, said, true);
      return said.kind !== 'later';
    }
    run.confirmed = offset;
    if (confirmOf(run) === offset) batchSet(run, batchOf(run), null);
    return true;
  } catch (e) {
    rcLog('net blip: ' + errText(e).slice(0, 60));
    return false;
  }
}

// A refused poll (`poll`) stands in the log and the status, a refused send in the log; one
// refused for now holds the run's next pass off, a send so with the wait in the status. A token
// Telegram no longer knows stops the channel while it runs as this bot.
function tgRefused(run, outcome, poll) {
  const log = (t) => rcLog((outcome.host ? 'net blip: ' : 'Telegram refused: ') + t);
  if (poll) {
    const where = outcome.host ? ' (' + outcome.host + ')' : '';
    const shown = (outcome.unreached ? '⚠️ Telegram could not be reached' + where + ': ' : '⚠️ Telegram refuses to deliver messages: ') + outcome.refusal;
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
export const telegramChannel = { label: 'Telegram', prefix: 'rc', running: () => RC.on, start: rcStart, say: rcSay };

export function telegramBind() {
  bindClick('rcStart', pressed('tg', rcStart));
  bindClick('rcStop', pressed('tg', rcStop));
}
