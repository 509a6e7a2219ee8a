// What a service's answer to a bot channel's reply means for the customer's message, for both
// channels, and the pause a loop takes after a service refused it for now.
//   answered: the service took the reply; the message is handled.
//   refused: the service refused the reply for the message itself (a chat that does not exist,
//     a user who blocked the bot, a text too long); handled, never sent again.
//   later: refused for now (a rate limit, a server error, a token the service no longer
//     accepts); the message stays unanswered and is answered by a later pass, once.
//   unknown: no answer came (a time-out, a cut connection), or one that says the operation may
//     have been done (a gateway's time-out, Slack's internal_error and fatal_error); the reply may
//     have reached the customer, so the message counts as handled and is never answered twice.
// A reply that is not the service's own (a page that is not JSON, whatever its status: a captive
// portal's, a firewall's, a gateway's error) never reached the service: refused for now, with
// `unreached` set. A call that polls is judged alike (readOutcome): `later` and `waitMs` say when
// to ask again, `dead` that the token no longer works. A poll or read that got no answer at all
// (no connection, none in time, one cut off) is refused for now with `unreached` and `unanswered`
// set (unansweredOutcome): it tells nothing of the service's load, so it holds no loop off.
import { errText } from '../core/helpers.js';
import { notJsonText } from '../core/request.js';
import { keptOnDisk } from './kept.js';

// Sends one reply: `send` makes the call, `judge` reads what the service answered. A call that
// fails gets no answer: `unknown`, with the failure as the refusal.
export async function sendReply(send, judge) {
  let answer;
  // what the channel recorded before the reply (its mark, the update handled) is on disk first
  await keptOnDisk();
  try {
    answer = await send();
  } catch (e) {
    return { kind: 'unknown', refusal: errText(e) };
  }
  return judge(answer);
}

// A poll or read that got no answer at all.
export function unansweredOutcome(refusal) {
  return { kind: 'later', refusal, unreached: true, unanswered: true };
}

export function handled(outcome) {
  return outcome.kind !== 'later';
}

// A poll or read may be asked again: an answer that may have been done is one for now.
export function readOutcome(outcome) {
  return outcome.kind === 'unknown' ? { ...outcome, kind: 'later' } : outcome;
}

// Telegram's answer: the HTTP status and the reply read as JSON (undefined when it was none).
// The refusal text is Telegram's code and description.
export function telegramAnswer(status, reply) {
  const code0 = Number(status);
  // Telegram's every reply says `ok`; one without it (a gateway's own JSON) is not Telegram's
  if (!reply || typeof reply !== 'object' || typeof reply.ok !== 'boolean') {
    const refusal = notJsonText('Telegram', status, false);
    return code0 === 504 ? { kind: 'unknown', refusal, unreached: true } : { kind: 'later', refusal, unreached: true };
  }
  const r = reply;
  if (r.ok === true) return { kind: 'answered' };
  const code = Number(r.error_code) || code0 || 0;
  const parts = [r.error_code === undefined ? status : r.error_code, r.description].filter((v) => v !== undefined && v !== null && v !== '');
  const refusal = parts.length ? parts.join(' ') : 'no ok in the reply';
  const wait = Number(r.parameters && r.parameters.retry_after);
  if (code === 401) return { kind: 'later', refusal, dead: true };
  if (code === 429) return { kind: 'later', refusal, waitMs: Number.isFinite(wait) && wait > 0 ? wait * 1000 : undefined };
  if (code === 504) return { kind: 'unknown', refusal };
  if (code >= 500) return { kind: 'later', refusal };
  return { kind: 'refused', refusal };
}

// Slack's errors for a token that no longer works, for a refusal that holds only for now, and
// for an operation that may have been done in part.
const SLACK_DEAD_TOKEN = ['invalid_auth', 'not_authed', 'token_revoked', 'token_expired', 'account_inactive'];
const SLACK_FOR_NOW = ['ratelimited', 'rate_limited', 'service_unavailable'];
const SLACK_MAYBE_DONE = ['internal_error', 'fatal_error'];

// Slack's answer through the relay, the reply's text, with the reply read (`reply`). The refusal
// text is Slack's error code, and the scope it needs when it names one.
export function slackAnswer(text) {
  let r;
  try {
    r = JSON.parse(String(text));
  } catch (_) {
    r = undefined;
  }
  // Slack's every reply says `ok`; one without it (a gateway's own JSON) is not Slack's
  if (!r || typeof r !== 'object' || typeof r.ok !== 'boolean') return { kind: 'later', refusal: notJsonText('Slack', undefined, false), unreached: true };
  return { ...slackReplyAnswer(r), reply: r };
}

function slackReplyAnswer(reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  if (r.ok === true) return { kind: 'answered' };
  const code = r.error ? String(r.error) : 'not_ok';
  const refusal = r.needed ? code + ' (needed: ' + r.needed + ')' : code;
  if (SLACK_DEAD_TOKEN.includes(code)) return { kind: 'later', refusal, dead: true };
  if (SLACK_FOR_NOW.includes(code)) return { kind: 'later', refusal };
  if (SLACK_MAYBE_DONE.includes(code)) return { kind: 'unknown', refusal };
  return { kind: 'refused', refusal };
}

// The longest pause a loop takes after refusals for now.
const PAUSE_MOST = 60000;

// A call of the run's pass was refused for now: the next pass waits, unless the call got no
// answer at all. A reply held off so (`reply`) is shown in the status with the wait (heldFor).
export function heldOff(run, outcome, reply = false) {
  if (outcome.unanswered) return;
  const named = outcome.waitMs > 0 ? outcome.waitMs : 0;
  run.held = { named: Math.max(named, run.held ? run.held.named : 0), reply: reply ? outcome : run.held && run.held.reply };
}

// The pause before the run's next pass, `ms` when its last pass had no refusal for now: else the
// wait the service named, or a pause that doubles with each such pass in a row, from twice `ms`
// up to a minute.
export function pauseNext(run, ms) {
  const pause = pauseAhead(run, ms);
  run.heldPasses = run.held ? (run.heldPasses || 0) + 1 : 0;
  run.held = null;
  return pause;
}

// A call of the run's pass went through: a pass that a refusal for now then stops has still
// made progress, so the pause after it does not grow with the passes so stopped in a row.
export function heldProgress(run) {
  run.heldPasses = 0;
}

function pauseAhead(run, ms) {
  const held = run.held;
  if (!held) return ms;
  if (held.named) return Math.max(ms, held.named);
  return Math.min(PAUSE_MOST, ms * 2 ** ((run.heldPasses || 0) + 1));
}

// A reply the run's last pass had refused for now, and the seconds the run waits before it
// tries again: null when none was.
export function heldFor(run, ms) {
  if (!run.held || !run.held.reply) return null;
  return { outcome: run.held.reply, seconds: Math.round(pauseAhead(run, ms) / 1000) };
}
