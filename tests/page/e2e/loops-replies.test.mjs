// Each kind of answer to a bot channel's reply, with a second message behind it: how often the
// reply is tried and delivered, and that the message behind it is answered once.
import { test } from 'node:test';
import { useLoops, CHANNELS, replyCase } from '../harness/loops.mjs';

useLoops();

// What a reply may come to, and how often the customer then gets it and how often it is tried:
// taken; refused for the message itself, never tried again; refused for now, tried again after
// the wait and taken once; no answer, counted as handled and never tried again, since it may
// have arrived. A second message behind it shows that its turn is over.
const REPLIES = [
  ['Telegram', 'taken', 'taken', null, 1, 1],
  ['Telegram', 'refused for its chat (400)', 'chat refused', { code: 400, description: 'Bad Request: chat not found' }, 1, 0],
  ['Telegram', 'refused by the user (403)', 'user refused', { code: 403, description: 'Forbidden: bot was blocked by the user' }, 1, 0],
  ['Telegram', 'rate-limited (429, retry_after)', 'rate limited', { code: 429, description: 'Too Many Requests: retry after 1', retry_after: 1 }, 2, 1],
  ['Telegram', 'answered by a gateway error (502, no JSON)', 'gateway error', { status: 502, text: 'Bad Gateway' }, 2, 1],
  ['Telegram', 'whose connection is cut', 'cut off', 'cut', 1, 0],
  // Slack's refusals come in the reply, a server error's page is no JSON, a cut connection
  // reaches the page as the relay's error
  ['Slack', 'taken', 'taken', null, 1, 1],
  ['Slack', 'refused for its channel', 'channel refused', { error: 'channel_not_found' }, 1, 0],
  ['Slack', 'refused as too long', 'too long', { error: 'msg_too_long' }, 1, 0],
  ['Slack', 'rate-limited', 'rate limited', { error: 'ratelimited' }, 2, 1],
  ['Slack', 'answered by a server error (no JSON)', 'server error', 'html', 2, 1],
  ['Slack', 'whose connection is cut', 'cut off', 'cut', 1, 0],
];
for (const [channel, kind, word, fault, tries, delivered] of REPLIES) {
  test(channel + ': a reply ' + kind + ' — tried ' + tries + ', delivered ' + delivered + ', and the message behind it answered once',
    () => replyCase(CHANNELS[channel], fault, word, tries, delivered));
}
