// Answers to a reply that say it may have been done (counted as handled, never sent again), and
// pages that are not the service's own (refused for now: the reply is sent again once), with a
// second message behind each.
import { test } from 'node:test';
import { CHANNELS, replyCase, useLoops } from '../harness/loops.mjs';

useLoops();

const REPLIES = [
  // a gateway's time-out says the send may have been done; a page that is not Telegram's own
  // (a captive portal's, a firewall's) says it never reached Telegram
  ['Telegram', 'answered by a gateway time-out (504, may be done)', 'gateway time-out', { status: 504, text: 'Gateway Time-out' }, 1, 0],
  ['Telegram', 'answered by a captive portal (200, no JSON)', 'captive portal', { status: 200, text: '<html>Sign in to the hotel network</html>' }, 2, 1],
  ['Telegram', 'answered by a firewall (403, no JSON)', 'firewall page', { status: 403, text: '<html>Blocked by policy</html>' }, 2, 1],
  // Slack's own word that some of the operation may have succeeded
  ['Slack', 'answered internal_error (may be done)', 'internal error', { error: 'internal_error' }, 1, 0],
  ['Slack', 'answered fatal_error (may be done)', 'fatal error', { error: 'fatal_error' }, 1, 0],
];
for (const [channel, kind, word, fault, tries, delivered] of REPLIES) {
  test(channel + ': a reply ' + kind + ' — tried ' + tries + ', delivered ' + delivered + ', and the message behind it answered once',
    () => replyCase(CHANNELS[channel], fault, word, tries, delivered));
}
