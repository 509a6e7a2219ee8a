// The pure rules of the reach, contacts, capability, knowledge, inbox and AI-sale areas.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import '../harness/node-page.mjs';
import { until } from '../harness/until.mjs';
import { normName } from '../../../page/src/core/rail.js';
import { aiEarned, aiPriceOf, aiPrompt } from '../../../page/src/reach/ai-sale.js';
import { costSummary, cpId, cpListLine, cpListNote, cpMode, cpPublishList, cpRecord, decimalText } from '../../../page/src/reach/caps.js';
import { botLike, current, earlierDone, loopRun, loopStop, rcLogText, tokenNow } from '../../../page/src/reach/channel.js';
import { claimText, inviteText, parseContacts, pushDoneText } from '../../../page/src/reach/contacts.js';
import { ibActions } from '../../../page/src/reach/inbox.js';
import { kbLines } from '../../../page/src/reach/knowledge.js';
import {
  handled, heldFor, pauseNext, heldOff, readOutcome, sendReply, slackAnswer, telegramAnswer, unansweredOutcome,
} from '../../../page/src/reach/reply-rule.js';
import { keptChange, keptIds, keptRead, keptWrite } from '../../../page/src/reach/kept.js';
import { owedAdd, owedOf, owedTake, marksDrop, marksKeep, slackKept } from '../../../page/src/reach/slack-marks.js';
import { slackSkip, userToken } from '../../../page/src/reach/slack.js';
import { slackTs, tsLater } from '../../../page/src/reach/slack-marks.js';
import { tgTokenPath } from '../../../page/src/reach/telegram.js';

const WORDS = ['vesk', 'arlo', 'brisk', 'cove', 'delta', 'ember', 'fjord', 'grove', 'halo', 'iris', 'juno', 'kite', 'lumen'];
// results compared as JSON values (fields holding undefined drop out)
const plain = (v) => JSON.parse(JSON.stringify(v));

test('reach log: newest line first, cut to 4000 characters', () => {
  assert.equal(rcLogText('', '10:00:00', 'a'), '10:00:00  a\n');
  assert.equal(rcLogText('10:00:00  a\n', '10:00:01', 'b'), '10:00:01  b\n10:00:00  a\n');
  const old = 'x'.repeat(3995);
  const out = rcLogText(old, 't', 'new');
  assert.equal(out.length, 4000);
  assert.ok(out.startsWith('t  new\n'));
  assert.equal(out.slice(7), old.slice(0, 3993));
});

test('a bot username is refused as "Speak as"; other names pass', () => {
  const cases = [['shop_bot', true], ['mybot', true], ['robot', true], ['walletdemo.vesk', false], ['botanist', false], ['bot.vesk', false]];
  for (const [n, want] of cases) assert.equal(botLike(n), want, n);
  assert.equal(normName('ROBOT'), 'robot');
});

test('the token in the Telegram path keeps its own alphabet and escapes the rest', () => {
  const cases = [
    ['123456:AAHfb-x_Y9', '123456:AAHfb-x_Y9'],
    ['12/../getMe?x=1', '12%2F..%2FgetMe%3Fx%3D1'],
    ['a b#c', 'a%20b%23c'],
  ];
  for (const [t, want] of cases) assert.equal(tgTokenPath(t), want, t);
});

test('the Slack messages the app skips', () => {
  const skip = slackSkip;
  const cases = [
    [{ ts: '1', text: 'hi', user: 'U1' }, false],
    [{ ts: '1', text: 'hi', user: 'UBOT' }, true],
    [{ ts: '1', text: 'hi', bot_id: 'B2' }, true],
    [{ ts: '1', text: 'joined', subtype: 'channel_join' }, true],
    [{ ts: '1', text: '', user: 'U1' }, true],
    [null, true],
  ];
  for (const [m, want] of cases) assert.equal(skip(m, 'UBOT'), want, JSON.stringify(m));
});

test('contact lines: handle, name, the rest as the note; lines without a handle dropped', () => {
  const cases = [
    ['@maria, Maria Kovacs, weekend rates, prefers mornings', [{ handle: '@maria', name: 'Maria Kovacs', note: 'weekend rates, prefers mornings' }]],
    ['  @devon88  ', [{ handle: '@devon88', name: '', note: '' }]],
    [', Nobody, no handle\n\n   \n+44 7700, Sam', [{ handle: '+44 7700', name: 'Sam', note: '' }]],
    ['', []],
  ];
  for (const [text, want] of cases) assert.deepEqual(plain(parseContacts(text)), want, text);
});

test('push, claim and invite texts', () => {
  assert.equal(pushDoneText({ added: 3, refreshed: 0, open: 7 }), '✅ Distributed: 3 new — 7 now open for your nodes to claim.');
  assert.equal(pushDoneText({ added: 1, refreshed: 2, open: 4 }), '✅ Distributed: 1 new (2 refreshed) — 4 now open for your nodes to claim.');
  const claim = claimText;
  const cases = [
    [{ ok: true, claimed: [{}, {}], remainingToday: 8 }, '✅ Claimed 2 (8 more allowed today).'],
    [{ ok: true, claimed: [] }, 'Nothing open on your line right now.'],
    [{ ok: false, error: 'daily_claim_cap' }, 'Daily cap reached — work today\'s batch first.'],
    [{ ok: false, error: 'not_on_a_line' }, 'not_on_a_line'],
  ];
  for (const [r, want] of cases) assert.equal(claim(r), want);
  const invite = inviteText;
  assert.equal(invite({ name: 'Maria Kovacs' }, 'shop.vesk', 'shopbot', 'http://t.test', 'http://vesk.test'),
    'Hi Maria! I run shop.vesk.quorl — ask my assistant anything here: http://t.test/shopbot  Or see what we do: http://vesk.test/?refnode=shop.vesk');
  assert.equal(invite({ name: '' }, null, undefined, 'http://t.test', 'http://vesk.test'),
    'Hi! I run my business.quorl — ask my assistant anything here: (start your bot on this page first)  Or see what we do: http://vesk.test/?refnode=');
});

test('capability ids, prices and run modes', () => {
  const ids = [['Review Contract!', 'reviewcontract'], ['  sms-2  ', 'sms-2'], ['!!!', '']];
  for (const [t, want] of ids) assert.equal(cpId(t), want);
  const prices = [['', '0'], ['0.50', '0.5'], ['00.5', '0.5'], ['.5', '0.5'], ['2', '2'], ['1.', '1'], ['3.000', '3'],
    ['abc', null], ['-1', null], ['1e3', null], ['.', null]];
  for (const [t, want] of prices) assert.equal(decimalText(t), want, t);
  const modes = [[{ plan: [{ sld: 'a', capability: 'b' }], endpoint: 'https://x' }, 'plan'], [{ plan: [], endpoint: 'https://x' }, 'endpoint'], [{ runner: 'ai' }, 'ai'], [{}, 'ai']];
  for (const [c, want] of modes) assert.equal(cpMode(c), want);
});

test('the record published from the editor, and its refusals', () => {
  const rec = cpRecord;
  const base = { id: 'review', price: '0.50', desc: ' checks a contract ', instr: 'be brief', endpoint: ' https://my.example/run ', steps: [{ sld: 'dubai', capability: 'sms' }] };
  const cases = [
    [{ ...base, mode: 'ai' }, { record: { id: 'review', description: 'checks a contract', priceNuvusd: '0.5', runner: 'ai', instructions: 'be brief' } }],
    [{ ...base, mode: 'endpoint' }, { record: { id: 'review', description: 'checks a contract', priceNuvusd: '0.5', endpoint: 'https://my.example/run' } }],
    [{ ...base, mode: 'plan' }, { record: { id: 'review', description: 'checks a contract', priceNuvusd: '0.5', plan: [{ sld: 'dubai', capability: 'sms' }], instructions: 'be brief' } }],
    [{ ...base, mode: 'plan', instr: '  ' }, { record: { id: 'review', description: 'checks a contract', priceNuvusd: '0.5', plan: [{ sld: 'dubai', capability: 'sms' }] } }],
    [{ ...base, price: '', mode: 'endpoint' }, { record: { id: 'review', description: 'checks a contract', priceNuvusd: '0', endpoint: 'https://my.example/run' } }],
    [{ ...base, id: '?!', mode: 'ai' }, { error: 'Give the function an id (letters, digits, hyphens).' }],
    [{ ...base, desc: '  ', mode: 'ai' }, { error: 'Describe what it does — that is how buyers find it.' }],
    [{ ...base, price: 'cheap', mode: 'ai' }, { error: 'The price must be a number, e.g. 0.5.' }],
    [{ ...base, instr: ' ', mode: 'ai' }, { error: 'Write the instructions — without them your AI has no business logic to follow.' }],
    [{ ...base, endpoint: 'http://my.example', mode: 'endpoint' }, { error: 'The endpoint must be an https:// URL.' }],
    [{ ...base, steps: [], mode: 'plan' }, { error: 'A recipe needs at least one step.' }],
    [{ ...base, steps: [{ sld: 'walletdemo', capability: 'x' }], mode: 'plan' }, { error: 'A recipe must not call your own name — that is how loops start.' }],
  ];
  for (const [form, want] of cases) assert.deepEqual(plain(rec(form, 'walletdemo')), want, JSON.stringify(form));
});

test('publishing replaces a capability of the same id, last, with the note', () => {
  const list = cpPublishList;
  const caps = [{ id: 'a', instructions: 'keep' }, { id: 'b' }];
  assert.deepEqual(plain(list(caps, { id: 'a', description: 'new' })), {
    capabilities: [{ id: 'b' }, { id: 'a', description: 'new' }], note: 'wallet: updated #a',
  });
  assert.deepEqual(plain(list(caps, { id: 'c' })), {
    capabilities: [{ id: 'a', instructions: 'keep' }, { id: 'b' }, { id: 'c' }], note: 'wallet: added #c',
  });
  assert.equal(cpListLine({ id: 'x' }), '#x  —  0 NUVUSD');
  const notes = [[{ description: 'd', plan: [1, 2] }, 'd  · recipe of 2 steps'], [{ description: 'd', runner: 'ai' }, 'd  · runs on my machine'],
    [{ description: 'd', endpoint: 'https://e' }, 'd  · my server'], [{}, '']];
  for (const [c, want] of notes) assert.equal(cpListNote(c), want);
});

test('cost and margin of a recipe', () => {
  const sum = costSummary;
  const cases = [
    [0.3, 0.5, 'Steps cost you 0.30 NUVUSD per call — at your price of 0.50, your margin is 0.20 per call', 'good'],
    [0.1 + 0.2, 0.3, 'Steps cost you 0.30 NUVUSD per call — at your price of 0.30, your margin is 0.00 per call ⚠️ you would LOSE money on every call', 'bad'],
    [1, 0.5, 'Steps cost you 1.00 NUVUSD per call — at your price of 0.50, your margin is -0.50 per call ⚠️ you would LOSE money on every call', 'bad'],
    [0.3, 0, 'Steps cost you 0.30 NUVUSD per call — set your price above to see the margin', 'neutral'],
  ];
  for (const [cost, price, text, tone] of cases) assert.deepEqual(plain(sum(cost, price)), { text, tone });
});

test('knowledge records as lines', () => {
  const lines = kbLines;
  assert.deepEqual(plain(lines({ status: 'draft', issues: [{ fact: 'a service is 9 NUVUSD', price: '9' }], ai: { contradictions: ['hours differ'] } })), [
    '🔴 NOT published — fix the price issues below and save again.',
    '  ✗ "a service is 9 NUVUSD" claims 9 — not a price you declared',
    '  ⚠ AI: hours differ',
  ]);
  assert.deepEqual(plain(lines({ status: 'mystery_state' })), ['mystery_state']);
  assert.deepEqual(plain(lines({ status: 'published' })), ['🟢 Published, AI-reviewed, delivering.']);
});

test('inbox next steps: pay, names, links, at most four', () => {
  const acts = (body, from = 'shop.quorl', opened = 'me') => plain(ibActions({ body, from }, opened, WORDS))
    .map((a) => [a.kind, a.label, a.to || a.name || a.url, a.amount].filter((x) => x !== undefined));
  const cases = [
    ['please send 2.5 nuvusd today', 'shop.quorl', [['pay', '💸 Pay 2.5 NUVUSD', 'shop', '2.5']]],
    ['please send 2.5 NUVUSD', '', []],
    ['see ab.quorl, AB.quorl and me.quorl', 'x', [['name', '🪪 ab', 'ab']]],
    ['pay 3NUVUSD; ask cd.vesk, ef.quorl, gh.arlo; http://one.example/a https://two.example/b', 'x.quorl',
      [['pay', '💸 Pay 3 NUVUSD', 'x', '3'], ['name', '🪪 cd.vesk', 'cd.vesk'], ['name', '🪪 ef', 'ef'], ['link', '🔗 one.example', 'http://one.example/a']]],
    ['broken http:// then https://ok.example/x', 'x', [['link', '🔗 ok.example', 'https://ok.example/x']]],
    ['link "https://q.example/p?a=1"<b>', 'x', [['link', '🔗 q.example', 'https://q.example/p?a=1']]],
    ['shop.vesk.quorl is the full name', 'x', [['name', '🪪 shop.vesk', 'shop.vesk']]],
    ['a.vesk is too short, ab.unknown is no line', 'x', []],
    // thousands separators read whole; a part of a number is never offered
    ['please pay 1,500 NUVUSD by Friday', 'x', [['pay', '💸 Pay 1500 NUVUSD', 'x', '1500']]],
    ['that is 12,345,678.90 nuvusd in all', 'x', [['pay', '💸 Pay 12345678.90 NUVUSD', 'x', '12345678.90']]],
    ['pay 1,5000 NUVUSD', 'x', []],
    ['pay 12,34 NUVUSD', 'x', []],
    ['pay .5 NUVUSD', 'x', []],
    ['between 1,000 and 2.500 NUVUSD', 'x', [['pay', '💸 Pay 2.500 NUVUSD', 'x', '2.500']]],
  ];
  for (const [body, from, want] of cases) assert.deepEqual(acts(body, from), want, body);
});

test('the AI sale: price, prompt and earnings', () => {
  const prices = [['', 0.05], ['0', 0.05], ['abc', 0.05], ['0.2', 0.2], ['1', 1]];
  for (const [t, want] of prices) assert.equal(aiPriceOf(t), want, t);
  const prompts = [
    [{ message: 'hello' }, 'hello'],
    [{ prompt: '', text: 'from text' }, 'from text'],
    [{ prompt: 'p', message: 'm' }, 'p'],
    [{ other: 1 }, '{"other":1}'],
    [undefined, ''],
    [null, ''],
  ];
  for (const [input, want] of prompts) assert.equal(aiPrompt(input), want);
  let e = 0;
  const seen = [];
  for (let i = 0; i < 3; i++) { e = aiEarned(e, aiPriceOf('')); seen.push(e); }
  assert.deepEqual(seen, [0.035, 0.07, 0.105], 'an empty price field earns at the 0.05 offered');
  assert.equal(aiEarned(0.5, 0.2), 0.64);
});

test('a timer-chain loop: one pass at a time; a new run begins at once and ends the old one', async () => {
  const st = { on: true, timer: null, run: null };
  const passes = []; // {run, done}
  let open = 0;
  let most = 0;
  const pass = (run) => new Promise((resolve) => {
    open++; most = Math.max(most, open);
    passes.push({ run, done: () => { open--; resolve(); } });
  });
  const a = loopRun(st, pass, 1);
  await until(() => passes.length === 1, 'the first pass');
  passes[0].done();
  await until(() => passes.length === 2, 'the next pass of the chain');
  assert.equal(passes[1].run, a);

  // stopped and started again while a pass of the first run is still open
  loopStop(st);
  st.on = true;
  const b = loopRun(st, pass, 1);
  await until(() => passes.length === 3, 'the new run\'s first pass');
  assert.equal(passes[2].run, b);
  assert.equal(current(st, a), false);
  assert.equal(a.abort.signal.aborted, true);
  assert.equal(b.abort.signal.aborted, false);
  // the old pass ends first: it arms nothing, only the new run goes on
  passes[1].done();
  passes[2].done();
  await until(() => passes.length === 4, 'the new run\'s next pass');
  passes[3].done();
  await until(() => passes.length === 5, 'one more pass');
  assert.deepEqual(passes.slice(2).map((p) => p.run === b), [true, true, true]);
  assert.equal(most, 2, 'only the old run\'s last pass ran beside the new run');

  // a stop arms nothing after the pass under way
  loopStop(st);
  passes[4].done();
  await new Promise((r) => setImmediate(r));
  assert.equal(st.timer, null);
  assert.equal(passes.length, 5);
});

test('a new run of the same bot waits for the pass it replaced and speaks through its token to that pass; another bot\'s does neither', async () => {
  const st = { on: true, timer: null, run: null };
  let release;
  const held = new Promise((r) => { release = r; });
  const a = loopRun(st, () => held, 1000, { bot: 'one', token: 'a-token' });
  const b = loopRun(st, () => new Promise(() => {}), 1000, { bot: 'two', token: 'b-token' });
  const c = loopRun(st, () => new Promise(() => {}), 1000, { bot: 'one', token: 'c-token' });
  assert.deepEqual([a, b].map((r) => tokenNow(st, r)), ['c-token', 'b-token']);
  let cWaited = false;
  const cWait = earlierDone(c).then(() => { cWaited = true; });
  await earlierDone(b);
  assert.equal(cWaited, false, "the same bot's new run waits while the replaced pass is held");
  release();
  await cWait;
  loopStop(st);
});

test('Slack time stamps: the later of two, seconds compared as numbers, every microsecond counted', () => {
  const CASES = [
    ['9.500000', '10.100000', '10.100000'],
    ['1700000000.000002', '1700000000.000001', '1700000000.000002'],
    ['1700000000.5', '1700000000.400001', '1700000000.5'],
    [null, '1.000001', '1.000001'],
    ['1.000001', undefined, '1.000001'],
  ];
  for (const [a, b, later] of CASES) assert.equal(tsLater(a, b), later, a + ' / ' + b);
});

test('the reply rule: what each service\'s answer to a reply means for the message', async () => {
  const TELEGRAM = [
    [200, { ok: true, result: {} }, 'answered', true],
    [400, { ok: false, error_code: 400, description: 'Bad Request: chat not found' }, 'refused', true],
    [403, { ok: false, error_code: 403, description: 'Forbidden: bot was blocked by the user' }, 'refused', true],
    [429, { ok: false, error_code: 429, description: 'Too Many Requests: retry after 5', parameters: { retry_after: 5 } }, 'later', false],
    [502, undefined, 'later', false],
    [401, { ok: false, error_code: 401, description: 'Unauthorized' }, 'later', false],
    // a gateway's time-out may come after the send was done
    [504, undefined, 'unknown', true],
    [504, { ok: false, error_code: 504, description: 'Gateway Timeout' }, 'unknown', true],
    // a page that is not Telegram's own never reached Telegram, whatever its status
    [200, undefined, 'later', false],
    [403, undefined, 'later', false],
    [401, undefined, 'later', false],
    // JSON without Telegram's boolean `ok` is a gateway's own: the message is not dropped
    [200, { message: 'Internal server error' }, 'later', false],
    [502, { error: 'bad gateway', error_code: 502 }, 'later', false],
    [504, { message: 'Endpoint request timed out' }, 'unknown', true],
  ];
  for (const [status, reply, kind, done] of TELEGRAM) {
    const o = telegramAnswer(status, reply);
    assert.deepEqual([o.kind, handled(o)], [kind, done], status + ' ' + JSON.stringify(reply));
  }
  assert.equal(telegramAnswer(429, TELEGRAM[3][1]).waitMs, 5000);
  assert.equal(telegramAnswer(401, TELEGRAM[5][1]).dead, true);
  assert.equal(telegramAnswer(403, TELEGRAM[2][1]).refusal, '403 Forbidden: bot was blocked by the user');
  assert.deepEqual(telegramAnswer(401, undefined), { kind: 'later', refusal: 'Telegram answered with a page, not its own reply (HTTP 401)', unreached: true });
  const SLACK = [
    ['{"ok":true,"ts":"1.000001"}', 'answered'],
    ['{"ok":false,"error":"channel_not_found"}', 'refused'],
    ['{"ok":false,"error":"msg_too_long"}', 'refused'],
    ['{"ok":false,"error":"not_in_channel"}', 'refused'],
    ['{"ok":false,"error":"ratelimited"}', 'later'],
    ['{"ok":false,"error":"internal_error"}', 'unknown'],
    ['{"ok":false,"error":"fatal_error"}', 'unknown'],
    ['{"ok":false,"error":"service_unavailable"}', 'later'],
    ['<html>503</html>', 'later'],
    // JSON that is not Slack's (a gateway's own error body): it never reached Slack
    ['{"message":"Internal server error"}', 'later'],
    ['null', 'later'],
    ['{"ok":false,"error":"invalid_auth"}', 'later'],
    ['{"ok":false,"error":"token_revoked"}', 'later'],
  ];
  for (const [text, kind] of SLACK) assert.equal(slackAnswer(text).kind, kind, text);
  assert.equal(slackAnswer('{"ok":false,"error":"token_revoked"}').dead, true);
  assert.equal(slackAnswer('<html>503</html>').unreached, true);
  assert.equal(slackAnswer('{"message":"Internal server error"}').unreached, true);
  // a poll or read answered "may be done" is asked again
  assert.deepEqual(['internal_error', 'ratelimited', 'channel_not_found'].map((e) => readOutcome(slackAnswer('{"ok":false,"error":"' + e + '"}')).kind),
    ['later', 'later', 'refused']);
  // a send that gets no answer counts as handled
  const cut = await sendReply(() => Promise.reject(new Error('read: request or response body error')), slackAnswer);
  assert.deepEqual([cut.kind, handled(cut), cut.refusal], ['unknown', true, 'read: request or response body error']);
});

test('the pause after refusals for now: the wait named, else doubling from twice the interval to a minute', () => {
  const run = {};
  const pauses = [];
  const pass = (outcome) => { if (outcome) heldOff(run, outcome); pauses.push(pauseNext(run, 4000)); };
  pass(null);
  for (let i = 0; i < 6; i++) pass({ kind: 'later' });
  pass(null);
  pass({ kind: 'later', waitMs: 30000 });
  pass({ kind: 'later', waitMs: 1000 });
  assert.deepEqual(pauses, [4000, 8000, 16000, 32000, 60000, 60000, 60000, 4000, 30000, 4000]);
});

test('a call that got no answer at all holds no pass off: the loop keeps its interval through an outage', () => {
  const run = {};
  const pauses = [];
  const pass = (outcome) => { if (outcome) heldOff(run, outcome); pauses.push(pauseNext(run, 1500)); };
  const none = unansweredOutcome('could not reach api.telegram.test: check the connection');
  for (const outcome of [none, none, { kind: 'later' }, { kind: 'later' }, none, { kind: 'later' }, none]) pass(outcome);
  assert.deepEqual(pauses, [1500, 1500, 3000, 6000, 1500, 3000, 1500]);
  assert.deepEqual([none.kind, none.unreached, handled(none)], ['later', true, false]);
});

test('a reply held off is shown with the wait the run takes; a refused poll is not', () => {
  const run = {};
  const rate = { kind: 'later', refusal: '429 Too Many Requests: retry after 120', waitMs: 120000 };
  const HELD = [
    [() => heldOff(run, rate, true), { outcome: rate, seconds: 120 }],
    [() => heldOff(run, { kind: 'later', refusal: 'ratelimited' }, true), { outcome: { kind: 'later', refusal: 'ratelimited' }, seconds: 8 }],
    [() => heldOff(run, rate, false), null],
    [() => {}, null],
  ];
  for (const [hold, want] of HELD) {
    hold();
    assert.deepEqual(heldFor(run, 4000), want);
    pauseNext(run, 4000);
    pauseNext(run, 4000);
  }
});

test('kept facts: by kind and id in local storage, a token-known one in memory only, a Stop keeping only what is owed', () => {
  const items = new Map();
  window.localStorage = {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => items.set(k, String(v)),
    removeItem: (k) => items.delete(k),
    key: (i) => [...items.keys()][i] ?? null,
    get length() { return items.size; },
  };
  keptWrite('tg', '123456', { offset: 1001 });
  keptWrite('tg', '123456:AAH-token', { offset: 7 }, false);
  assert.deepEqual([keptRead('tg', '123456'), keptRead('tg', '123456:AAH-token', false)], [{ offset: 1001 }, { offset: 7 }]);
  assert.equal(JSON.stringify([...items]).includes('AAH-token'), false);
  assert.equal(keptChange('ai', 'walletdemo', () => ({ offered: true })).offered, true);
  assert.deepEqual(keptIds('ai'), ['walletdemo']);
  keptWrite('ai', 'walletdemo', null);
  assert.deepEqual([keptIds('ai'), keptRead('ai', 'walletdemo')], [[], null]);
  window.localStorage.setItem('kvd.kept.tg.9', '{not json');
  assert.equal(keptRead('tg', '9'), null);

  const run = { bot: 'UBOT', byId: true, begun: '1700000000.000000', since: new Map([['D1', '1700000001.000100']]) };
  marksKeep(run);
  owedAdd('UBOT', true, { ch: 'D1', ts: '1700000002.000000', text: 'second' });
  owedAdd('UBOT', true, { ch: 'D1', ts: '1700000001.500000', text: 'first' });
  assert.deepEqual(slackKept('UBOT', true), { begun: run.begun, since: run.since, skew: null });
  assert.deepEqual(owedOf('UBOT', true).map((o) => o.text), ['first', 'second']);
  marksDrop(run);
  assert.deepEqual([slackKept('UBOT', true), owedOf('UBOT', true).length], [{ begun: null, since: new Map(), skew: null }, 2]);
  owedTake('UBOT', true, { ch: 'D1', ts: '1700000001.500000' });
  owedTake('UBOT', true, { ch: 'D1', ts: '1700000002.000000' });
  assert.equal(keptRead('slack', 'UBOT'), null);
  delete window.localStorage;
});

test('a time on this machine\'s clock as a Slack time stamp', () => {
  assert.equal(slackTs(1700000000123), '1700000000.123000');
  assert.equal(slackTs(5), '0.005000');
});

test('a Slack user token, plain or rotating, is told from a bot token', () => {
  const cases = [['xoxp-1-abc', true], ['xoxe.xoxp-1-abc', true], ['xoxb-1-abc', false], ['xoxe.xoxb-1-abc', false]];
  assert.deepEqual(cases.map(([t]) => userToken(t)), cases.map(([, user]) => user));
});
