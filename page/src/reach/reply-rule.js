// What a service's answer to a bot channel's reply means for the customer's message, for both
// channels, and the pause a loop takes after a service refused it for now.
//   answered: the service took the reply; the message is handled.
//   refused: the service refused the reply for the message itself (a chat that does not exist,
//     a user who blocked the bot, a text too long); handled, never sent again.
//   later: refused for now (a rate limit, a server error, a token the service no longer
//     accepts); the message stays unanswered and is answered by a later pass, once.
//   unknown: no answer came (a time-out, a cut connection); the reply may have reached the
//     customer, so the message counts as handled and is never answered twice.
// A call that polls is judged alike: `later` and `waitMs` say when to ask again, `dead` that the
// token no longer works.
import { errText } from '../core/helpers.js';

// Sends one reply: `send` makes the call, `judge` reads what the service answered. A call that
// fails gets no answer: `unknown`, with the failure as the refusal.
export async function sendReply(send, judge) {
  let answer;
  try {
    answer = await send();
  } catch (e) {
    return { kind: 'unknown', refusal: errText(e) };
  }
  return judge(answer);
}

export function handled(outcome) {
  return outcome.kind !== 'later';
}

// Telegram's answer: the HTTP status and the reply read as JSON (undefined when it was none).
// The refusal text is Telegram's code and description.
export function telegramAnswer(status, reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  if (r.ok === true) return { kind: 'answered' };
  const code = Number(r.error_code) || Number(status) || 0;
  const parts = [r.error_code === undefined ? status : r.error_code, r.description].filter((v) => v !== undefined && v !== null && v !== '');
  const refusal = parts.length ? parts.join(' ') : 'no ok in the reply';
  const wait = Number(r.parameters && r.parameters.retry_after);
  if (code === 401) return { kind: 'later', refusal, dead: true };
  if (code === 429) return { kind: 'later', refusal, waitMs: Number.isFinite(wait) && wait > 0 ? wait * 1000 : undefined };
  if (code >= 500) return { kind: 'later', refusal };
  // an answer that is no JSON and no server's refusal tells nothing of the reply
  if (reply === undefined) return { kind: 'unknown', refusal };
  return { kind: 'refused', refusal };
}

// Slack's errors for a token that no longer works, and for a refusal that holds only for now.
const SLACK_DEAD_TOKEN = ['invalid_auth', 'not_authed', 'token_revoked', 'token_expired', 'account_inactive'];
const SLACK_FOR_NOW = ['ratelimited', 'rate_limited', 'internal_error', 'fatal_error', 'service_unavailable'];

// Slack's answer through the relay, the reply's text: one that is no JSON is a server error's
// page. The refusal text is Slack's error code, and the scope it needs when it names one.
export function slackAnswer(text) {
  let r;
  try {
    r = JSON.parse(String(text));
  } catch (_) {
    return { kind: 'later', refusal: 'a reply that is not JSON' };
  }
  return slackReplyAnswer(r);
}

export function slackReplyAnswer(reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  if (r.ok === true) return { kind: 'answered' };
  const code = r.error ? String(r.error) : 'not_ok';
  const refusal = r.needed ? code + ' (needed: ' + r.needed + ')' : code;
  if (SLACK_DEAD_TOKEN.includes(code)) return { kind: 'later', refusal, dead: true };
  if (SLACK_FOR_NOW.includes(code)) return { kind: 'later', refusal };
  return { kind: 'refused', refusal };
}

// The longest pause a loop takes after refusals for now.
const PAUSE_MOST = 60000;

// A call of the run's pass was refused for now: the next pass waits.
export function heldOff(run, outcome) {
  const named = outcome.waitMs > 0 ? outcome.waitMs : 0;
  run.held = { named: Math.max(named, run.held ? run.held.named : 0) };
}

// The pause before the run's next pass, `ms` when its last pass had no refusal for now: else the
// wait the service named, or a pause that doubles with each such pass in a row, from twice `ms`
// up to a minute.
export function pauseNext(run, ms) {
  const held = run.held;
  run.held = null;
  if (!held) {
    run.heldPasses = 0;
    return ms;
  }
  run.heldPasses = (run.heldPasses || 0) + 1;
  if (held.named) return Math.max(ms, held.named);
  return Math.min(PAUSE_MOST, ms * 2 ** run.heldPasses);
}
