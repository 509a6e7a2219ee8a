// The Slack bot channel: the app's direct-message channels polled through the shell's relay
// (slack_call), each new message answered by the local model under the persona and the guard.
import { inKrell, invoke } from '../core/bridge.js';
import { $$, bindClick, errText, valueOfField } from '../core/helpers.js';
import { normName, storedKey } from '../core/rail.js';
import { TIMEOUTS, withTimeout } from '../core/request.js';
import { chanWas } from '../shell/nav.js';
import {
  botLike, channelShown, channelToken, current, earlierDone, faceAccepted, faceKept, faceRefused, faceSay, faceShow,
  faceStart, loopRun, loopStop, noChannelKeyText, pressed, rcLog, refusedForGood, startFailText, startRetried, tokenNow,
} from './channel.js';
import { rcPersona, rcReply } from './persona.js';
import { handled, heldOff, heldProgress, readOutcome, sendReply, slackAnswer, unansweredOutcome } from './reply-rule.js';
import {
  TS_FORM, markFirst, markPast, marksDrop, marksKeep, mineHas, mineNewest, mineRefused, mineSending, mineTaken, owedAdd, owedOf, owedTake, skewKeep, slackKept, slackTs, tsCompare, tsMs,
} from './slack-marks.js';

const SLACK_PREFIX = 'xoxb-';
const USER_TOKEN_TEXT = 'That is a user token (xoxp-): the channel would post as you, in your own DMs. It needs the app\'s bot token (' +
  SLACK_PREFIX + ', OAuth & Permissions → Bot User OAuth Token).';

// a user token, also one Slack rotates (xoxe.xoxp-)
export const userToken = (token) => /^(xoxe\.)?xoxp-/.test(String(token));

// `run` is the loop's current run; it holds the token, the app's user id (`botUser`; `bot`, the
// app it speaks as, is that id, else the token), the persona, link and allowed numbers of its
// start, its Start (`begun`) and its marks (slack-marks.js): those the app's running channel
// kept when it resumes one, else the click's time and none (`fresh`).
const SK = {
  on: false, name: null, channels: [], created: new Map(), lastList: 0, answered: 0, timer: null, run: null,
};

function skSay(text) {
  const o = $$('skOut');
  if (o) o.textContent = String(text);
}

// One call through the relay: the reply's text.
async function skRelay(token, method, body) {
  return withTimeout(invoke('slack_call', { method, token, body: JSON.stringify(body || {}) }), TIMEOUTS.slack);
}

// The relay's failures that got no answer at all: no connection or none in time (its "network:
// error sending request …", which names the address), an answer cut off, the relay's own bound.
const NO_ANSWER = /^(network: error sending request|read: |no answer within )/;

// The relay's "network: error sending request for url (…)" in the page's words.
function unreachedText(text) {
  const m = /^network: error sending request for url \(([^)\s]+)\)/.exec(text);
  if (!m) return text;
  let host;
  try { host = new URL(m[1]).host; } catch (_) { return text; }
  return 'could not reach ' + host + ': check the connection';
}

// A read through the relay: `ok`, the reply, and what Slack's answer means (reply-rule.js). A
// relay that failed gives a refusal for now with `unreached` and `failed` set (`unanswered` too
// when no answer came at all).
async function skRead(token, method, body) {
  let text;
  try {
    text = await skRelay(token, method, body);
  } catch (e) {
    const refusal = errText(e);
    const outcome = NO_ANSWER.test(refusal) ? unansweredOutcome(refusal) : { kind: 'later', refusal, unreached: true };
    return { ok: false, outcome: { ...outcome, failed: true } };
  }
  const outcome = slackAnswer(text);
  return { ok: outcome.kind === 'answered', reply: outcome.reply, outcome: readOutcome(outcome) };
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
  // the start's present time, on this machine's clock
  const begun = slackTs(Date.now());
  // a Start of the channel left running resumes it
  const resumed = chanWas('slack');
  // a user token would answer the owner's own DMs, as the owner
  if (userToken(typed)) { skSay(USER_TOKEN_TEXT); return; }
  try {
    const token = await channelToken('_slack_' + name, typed);
    if (!token) { skSay('Paste your ' + SLACK_PREFIX + ' bot token first.'); return; }
    if (userToken(token)) throw refusedForGood(USER_TOKEN_TEXT);
    if (tokenField) tokenField.value = '';
    skSay('Connecting to Slack…');
    const authed = slackAnswer(await skRelay(token, 'auth.test'));
    const auth = authed.reply;
    if (authed.kind !== 'answered') {
      // a refusal for now, a page that is not Slack's: tried again
      if (authed.kind === 'later' && !authed.dead) throw new Error(authed.unreached ? authed.refusal : 'Slack answers auth.test with ' + authed.refusal);
      throw refusedForGood(auth && auth.error === 'invalid_auth'
        ? 'Slack refused the token — re-copy the ' + SLACK_PREFIX + ' token from OAuth & Permissions.'
        : authed.refusal);
    }
    const botUser = auth.user_id !== undefined && auth.user_id !== null ? String(auth.user_id) : null;
    const key = await storedKey(name);
    if (!key) { skSay(noChannelKeyText(name)); return; }
    const p = await rcPersona(name, key);
    SK.name = name;
    SK.on = true;
    SK.answered = 0;
    SK.channels = [];
    SK.created = new Map();
    SK.lastList = 0;
    channelShown('slack', 'sk', true);
    const team = auth.team ? String(auth.team) : '?';
    faceStart(SK, skSay, '🟢 Slack app answering as ' + name + '.quorl in workspace "' + team + '" — DM the app to talk to it.' +
      (p.hasFacts ? '' : '\n⚠️ No published knowledge yet — it answers from instructions only.'));
    const bot = botUser || token;
    const byId = botUser !== null;
    const kept = slackKept(bot, byId, resumed);
    loopRun(SK, skLoop, 4000, {
      ...p, token, botUser, bot, byId, name, begun: kept.begun || begun, since: kept.since, floor: new Map(), fresh: !kept.begun, firstPass: true,
      skew: null, skewHint: kept.skew, reading: new Map(), at: null, startList: null, listing: null, unsure: new Set(),
    });
    // the Start is kept as it is pressed: a restart before the first mark resumes from it
    skKeep(SK.run);
    return { started: true };
  } catch (e) {
    const shown = 'Could not start Slack: ' + startFailText(unreachedText(errText(e)));
    skSay(shown);
    return startRetried(e) ? { retry: shown } : {};
  }
}

// One pass of a run: the replies the app owes first, then each channel. In a fresh run's first
// pass a channel's first read only marks where the channel stands, by Slack's clock: what was
// sent before is never answered. Every other channel gets its first mark, by Slack's clock too,
// when the run first reaches it (skFirst): one first listed later (a new customer's DM), one
// whose first list or first read was refused, one a resumed run had no mark for. A marked
// channel is read in full from its mark and answered oldest first; a read a rate limit cut short
// goes on where it stood in the next pass, which begins at that channel. A pass whose
// run was replaced by a new start reads on through the channels it has marked, so that what
// arrived while it ran is answered; while the new run is of the same app, it speaks through the
// new run's token and moves the new run's marks past what it handles, and the new run reads from
// its marks only once that pass is done.
async function skLoop(run) {
  try {
    if (Date.now() - SK.lastList > 20000) {
      const list = await skList(run);
      if (!current(SK, run)) return;
      if (list.ok) {
        faceAccepted(SK, 'list');
      } else if (skRefused(run, 'conversations.list', 'list', list.outcome) || list.outcome.failed) {
        return;
      }
      SK.lastList = Date.now();
    }
    if (current(SK, run) && !(await skOwed(run))) return;
    for (const ch of skTurn(run)) {
      if (!(run.since.has(ch) ? await skAnswer(run, ch) : await skFirst(run, ch))) return;
    }
  } catch (e) {
    if (current(SK, run)) rcLog('[slack] blip: ' + errText(e).slice(0, 60));
  } finally {
    run.firstPass = false;
    if (current(SK, run)) faceKept(SK, run, 'slack', 'Slack', (t) => rcLog('⚠ [slack] ' + t));
    faceShow(SK, run, skSay, (held) => '⏸ Slack holds this app off for ' + held.seconds + ' s (chat.postMessage: ' + held.outcome.refusal +
      ') — the messages waiting are answered after it.');
  }
}

// DMs listed a page, and read a pass.
const LIST_PAGE = 100;
const READS_A_PASS = 10;

// The app's whole DM list: its pages followed by Slack's cursor until none is left (a page may
// hold fewer than asked before the end). A refused page gives what Slack's answer means; the
// pages read so far stay polled, and the next list read goes on from that page's cursor, or
// from the first page once Slack no longer takes the cursor.
async function skList(run) {
  const l = run.listing || { cursor: null, ids: [], whole: true };
  run.listing = null;
  for (;;) {
    const list = await skRead(run.token, 'conversations.list', { types: 'im', limit: LIST_PAGE, ...(l.cursor ? { cursor: l.cursor } : {}) });
    if (!current(SK, run)) return list;
    if (!list.ok && l.cursor && cursorGone(list.outcome)) {
      // read again from the first page
      l.cursor = null;
      l.whole = false;
      continue;
    }
    if (!list.ok) {
      if (l.cursor) run.listing = { ...l, whole: false };
      return list;
    }
    const page = Array.isArray(list.reply.channels) ? list.reply.channels : [];
    for (const c of page) if (c && Number.isFinite(Number(c.created)) && Number(c.created) > 0) SK.created.set(String(c.id), Number(c.created));
    l.ids.push(...page.map((c) => String(c && c.id)).filter((id) => !l.ids.includes(id)));
    const meta = list.reply.response_metadata;
    const cursor = meta && typeof meta === 'object' && meta.next_cursor ? String(meta.next_cursor) : '';
    if (!cursor) {
      SK.channels = l.ids;
      // a whole list read in a fresh run's first pass holds every conversation there was at the Start
      if (run.fresh && run.firstPass && l.whole) run.startList = new Set(l.ids);
      skListed();
      return list;
    }
    SK.channels = [...SK.channels, ...l.ids.filter((id) => !SK.channels.includes(id))];
    l.cursor = cursor;
  }
}

// The DMs a pass reads, READS_A_PASS at most: from where the last pass stopped (or the DM a
// refusal for now stopped at), round the whole list.
function skTurn(run) {
  const at = Math.max(0, SK.channels.indexOf(run.at));
  const ring = [...SK.channels.slice(at), ...SK.channels.slice(0, at)];
  if (ring.length > READS_A_PASS) run.at = ring[READS_A_PASS];
  return ring.slice(0, READS_A_PASS);
}

// A list read: the refusals of channels no longer polled dropped.
function skListed() {
  for (const source of [...SK.refusals.keys()]) {
    if (source.startsWith('history ') && !SK.channels.includes(source.slice('history '.length))) faceAccepted(SK, source);
  }
}

// A channel's first mark, by Slack's clock. False when the pass is to end. In a fresh run's first
// pass, and whenever nothing better is known, a first read marks where the channel stands (the
// `ts` of its newest message). A conversation the run's first list did not hold began after the
// Start: it is read from its own beginning. Any other channel first reached later is marked at
// the run's Start, on Slack's clock, once the run has learnt how far Slack's clock is from this
// machine's (`skew`, from the `ts` Slack gives a post of this run); until then, CLOCK_MARGIN
// before the Start as the skew an earlier run learnt puts it (`skewHint`: this machine's clock
// may have been set right since), or as this machine's clock does without one, so that a message
// written after the Start is read while the hint errs by at most that much; those read so that
// came before the Start on Slack's clock are skipped once the skew is learnt, and those before a
// post this machine made there earlier at once (`run.unsure`).
async function skFirst(run, ch) {
  if (!current(SK, run)) return true;
  const later = !run.fresh || !run.firstPass;
  const mark = later ? skLaterMark(run, ch) : null;
  if (mark !== null) {
    markFirst(run, ch, mark);
    skKeep(run);
    return skAnswer(run, ch);
  }
  const h = await skRead(run.token, 'conversations.history', { channel: ch, limit: 1 });
  if (!current(SK, run)) return true;
  if (!h.ok) return skHistoryRefused(run, ch, h.outcome);
  heldProgress(run);
  faceAccepted(SK, 'history ' + ch);
  markFirst(run, ch, slackMark(h.reply.messages));
  skKeep(run);
  return true;
}

// The first mark of a channel reached after the run's first pass.
function skLaterMark(run, ch) {
  if (run.startList && !run.startList.has(ch)) return SK.created.has(ch) ? String(SK.created.get(ch) - 1) : '0';
  if (run.skew !== null) return slackTs(tsMs(run.begun) + run.skew);
  run.unsure.add(ch);
  return slackTs(tsMs(run.begun) + (run.skewHint || 0) - CLOCK_MARGIN);
}

// How far this machine's clock may be ahead of Slack's, or the hint off, for a first mark made
// without the skew.
const CLOCK_MARGIN = 5 * 60 * 1000;

// A message of a channel marked without the skew that came before the Start on Slack's clock,
// as far as the skew learnt since tells, or before a post this machine made there in an earlier
// run (a run posts in such a channel only once it is past this check).
function beforeStart(run, ch, ts) {
  if (!run.unsure.has(ch) || ts === null) return false;
  const before = run.skew !== null ? slackTs(tsMs(run.begun) + run.skew) : mineNewest(run.bot, run.byId, ch);
  if (before !== null && tsCompare(ts, before) < 0) return true;
  if (run.skew !== null) run.unsure.delete(ch);
  return false;
}

// The replies the app owes (refused for now before, in this run or an earlier one), oldest
// first. False when the pass is to end.
async function skOwed(run) {
  if (!owedOf(run.bot, run.byId).length) return true;
  await earlierDone(run);
  for (const o of owedOf(run.bot, run.byId)) {
    if (!current(SK, run)) return true;
    rcLog('← [slack] ' + o.text.slice(0, 80));
    const answer = await rcReply(o.text, run, 'slack');
    if (lost(run)) return false;
    owedTake(run.bot, run.byId, o);
    if (!(await skPost(run, o, answer))) return false;
  }
  return true;
}

// What came into a marked channel, answered oldest first; the mark moves past each message as
// it is handled: a message answered from the moment its reply is posted, so that a reload while
// the post is on its way never posts it again. False when the pass is to end.
async function skAnswer(run, ch) {
  await earlierDone(run);
  const read = await skUnread(run, ch, run.since.get(ch));
  if (!read.messages) return !current(SK, run) || skHistoryRefused(run, ch, read.outcome);
  if (current(SK, run)) faceAccepted(SK, 'history ' + ch);
  if (read.messages.some((m) => otherCopy(run, ch, m))) { skLost(run); return false; }
  for (const m of read.messages) {
    const ts = m && typeof m === 'object' && m.ts !== undefined ? String(m.ts) : null;
    if (slackSkip(m, run.botUser) || beforeStart(run, ch, ts)) { if (ts !== null) skPast(run, ch, ts); continue; }
    const text = String(m.text);
    rcLog('← [slack] ' + text.slice(0, 80));
    const answer = await rcReply(text, run, 'slack');
    if (lost(run)) return false;
    if (ts !== null) skPast(run, ch, ts);
    if (!(await skPost(run, { ch, ts, text }, answer))) return false;
  }
  return true;
}

// Posts the reply to a message ({ch, ts, text}). A post Slack refuses for now leaves the reply
// owed (kept over a Stop and a reload) and ends the pass (false).
async function skPost(run, msg, answer) {
  const sentAt = Date.now();
  const text = answer.slice(0, 3500);
  mineSending(run.bot, run.byId, msg.ch, text);
  const post = await sendReply(() => skRelay(tokenNow(SK, run), 'chat.postMessage', { channel: msg.ch, text }), slackAnswer);
  if (post.kind === 'answered') {
    const ts = post.reply && post.reply.ts;
    if (typeof ts === 'string') mineTaken(run.bot, run.byId, msg.ch, text, ts, run.since);
    skewLearnt(run, ts, sentAt);
  } else if (post.kind !== 'unknown') {
    mineRefused(run.bot, run.byId, msg.ch, text);
  }
  if (!handled(post)) {
    if (msg.ts !== null) owedAdd(run.bot, run.byId, msg);
    skRefused(run, 'chat.postMessage', null, post);
    return false;
  }
  skPosted(post);
  if (post.kind === 'unknown') rcLog('[slack] blip: ' + post.refusal.slice(0, 60));
  if (current(SK, run)) SK.answered += 1;
  rcLog('→ [slack] ' + answer.slice(0, 80));
  faceSay(SK, run, skSay, '🟢 Slack answering as ' + run.name + '.quorl — ' + SK.answered + ' handled on this machine.');
  return true;
}

// A message of the app's own user that this machine did not post, after the run's Start on
// Slack's clock (as far as it knows it): another copy of the app, on another computer, answers
// the same DMs. In a channel marked without the skew, one before the newest post this machine
// kept there is taken as its own (the older posts it made are no longer kept by time stamp).
function otherCopy(run, ch, m) {
  if (!run.botUser || !m || typeof m !== 'object' || m.user !== run.botUser || m.ts === undefined) return false;
  if (tsCompare(String(m.ts), slackTs(tsMs(run.begun) + (run.skew || 0))) <= 0) return false;
  const newest = run.skew === null && run.unsure.has(ch) ? mineNewest(run.bot, run.byId, ch) : null;
  if (newest !== null && tsCompare(String(m.ts), newest) < 0) return false;
  return !mineHas(run.bot, run.byId, ch, m);
}

// Another copy of the app answers: this run sends nothing more, and the channel stops while it
// runs as this app, its marks dropped as by a Stop.
function skLost(run) {
  run.lost = true;
  rcLog('[slack] another copy of this app posted in a DM');
  if (!SK.on || SK.run.bot !== run.bot) return;
  loopStop(SK);
  marksDrop(SK.run);
  channelShown('slack', 'sk', false);
  skSay('⛔ Another copy of this app is answering in this workspace (it posted a reply this machine did not) — this machine stopped, ' +
    'so that no customer is answered twice. Stop the app there and press Start Slack to answer from this machine.');
}

// A run of the app that lost its DMs to another copy, or whose later run did.
function lost(run) {
  return !!run.lost || (SK.run.bot === run.bot && !!SK.run.lost);
}

// A post Slack refused for good (a scope the app lacks, a workspace that restricts posting)
// stands in the status until a post is taken.
function skPosted(post) {
  if (post.kind === 'refused') {
    const text = 'chat.postMessage: ' + post.refusal;
    faceRefused(SK, 'post', { text, shown: '⚠️ Slack refuses ' + text }, (t) => rcLog('[slack] refused ' + t));
  } else if (post.kind === 'answered') {
    faceAccepted(SK, 'post');
  }
}

// A post Slack took at `ts` (its clock), sent at `sentAt` (this machine's): how far Slack's clock
// is ahead, kept for the app. The time of sending errs to the late side by the post's way there
// and back, so that a mark made with it never falls before the Start.
function skewLearnt(run, ts, sentAt) {
  if (typeof ts !== 'string' || !TS_FORM.test(ts)) return;
  run.skew = tsMs(ts) - sentAt;
  skewKeep(run);
}

// A message handled: the marks move past it (also those of a later run of the same app).
function skPast(run, ch, ts) {
  const later = SK.run.bot === run.bot ? SK.run : null;
  markPast(run, later, ch, ts);
  skKeep(later || run);
}

// The running channel's marks kept over a reload: only the run in charge writes them.
function skKeep(run) {
  if (SK.on && SK.run === run) marksKeep(run);
}

// A refused history read of a channel: false when the pass is to end, as it does for a refusal
// for now (a rate limit), the next pass reading on from this channel.
function skHistoryRefused(run, ch, outcome) {
  if (skRefused(run, 'conversations.history', 'history ' + ch, outcome)) return false;
  if (outcome.kind !== 'later') return true;
  run.at = ch;
  return false;
}

// Messages a page of history holds: Slack gives apps outside its directory 15 at most.
const HISTORY_PAGE = 15;

// Every message of a channel newer than `oldest`, oldest first: the pages of the read followed to
// its end (by Slack's cursor, else from the oldest one read, as when Slack no longer takes the
// cursor). A refused page gives what Slack's
// answer means instead; the pages read so far are kept with the run (`run.reading`), so that the
// next pass asks again for the refused page where the read stood.
async function skUnread(run, ch, oldest) {
  const kept = run.reading.get(ch);
  const r = kept && kept.oldest === oldest ? kept : { oldest, found: [], more: {} };
  run.reading.delete(ch);
  for (;;) {
    const read = await skRead(tokenNow(SK, run), 'conversations.history', { channel: ch, oldest, limit: HISTORY_PAGE, ...r.more });
    if (!read.ok && r.more.cursor && cursorGone(read.outcome)) {
      // read on from the oldest message read, else from the mark
      const last = r.found[r.found.length - 1];
      const from = last && last.ts !== undefined;
      r.more = from ? { latest: String(last.ts) } : {};
      if (!from) r.found = [];
      continue;
    }
    if (!read.ok) {
      if (r.found.length) run.reading.set(ch, r);
      return { outcome: read.outcome };
    }
    heldProgress(run);
    const h = read.reply;
    const page = Array.isArray(h.messages) ? h.messages : [];
    r.found.push(...page);
    const last = page[page.length - 1];
    const cursor = h.response_metadata && h.response_metadata.next_cursor;
    if (!h.has_more || !last || (!cursor && last.ts === undefined)) return { messages: r.found.reverse() };
    r.more = cursor ? { cursor: String(cursor) } : { latest: String(last.ts) };
  }
}

// A cursor Slack no longer takes (it expires): the read lets it go.
function cursorGone(outcome) {
  return outcome.refusal === 'invalid_cursor';
}

// A refused read (with its `source`) stands in the log and the status, a refused post in the
// log; one refused for now holds the run's next pass off, a post so with the wait in the status.
// A token Slack no longer accepts stops the channel while it runs as this app (true then); the
// marks stay kept, so that its next start answers what was left.
function skRefused(run, method, source, outcome) {
  const log = (t) => rcLog((outcome.failed ? '[slack] blip: ' : '[slack] refused ') + t);
  const text = method + ': ' + outcome.refusal;
  if (source) {
    const shown = outcome.unreached ? '⚠️ Slack could not be reached (' + method + '): ' + outcome.refusal : '⚠️ Slack refuses ' + text;
    faceRefused(SK, source, { text, shown }, log);
  } else {
    log(text);
  }
  if (outcome.kind === 'later') heldOff(run, outcome, !source);
  if (!outcome.dead) return false;
  if (!SK.on || SK.run.bot !== run.bot) return true;
  loopStop(SK);
  channelShown('slack', 'sk', false);
  skSay('⛔ Slack no longer accepts this bot token (' + outcome.refusal + ') — the channel stopped. Paste a new ' + SLACK_PREFIX + ' token and press Start Slack.');
  return true;
}

function skStop() {
  loopStop(SK);
  if (SK.run) marksDrop(SK.run);
  channelShown('slack', 'sk', false);
  skSay('Slack stopped. The token stays in this machine’s keychain; Start resumes with it.');
}

// The channel as the resume after an unlock sees it.
export const slackChannel = { label: 'Slack', prefix: 'sk', running: () => SK.on, start: skStart, say: skSay };

export function slackBind() {
  bindClick('skStart', pressed('slack', skStart));
  bindClick('skStop', pressed('slack', skStop));
}
