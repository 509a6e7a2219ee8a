// The bot channels' and the AI sale's loops over stops, restarts, refusals (and the waits they
// ask for), requests that never answer and withdrawals the rail refuses, in Chromium against a fake Telegram Bot API, the fake Slack Web API through the
// real dispatcher's relay, a fake local model and the fake rail.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import {
  NAME, TG_TOKEN, TG_TOKEN_B, BOT_B, SK_TOKEN, SK_TOKEN_NEW, SK_TOKEN_B, POLL_BOUND_MS, TG_RUNNING,
  TG_STOPPED, SK_RUNNING, SK_STOPPED, AI_STOPPED, env, s, tg, slack, out, waitText, waitLog, flag,
  answersTo, postsTo, skCount, aiNotWithdrawn, tgStart, skStart, draftHeld, aiLinked, useLoops,
} from '../harness/loops.mjs';

useLoops();

test('Telegram: a message is answered once, over Stop and Start and over a reload', async () => {
  const { page } = s;
  await page.fill('#rcName', NAME);
  await page.fill('#rcToken', TG_TOKEN);
  await tgStart();
  const first = tg.text('first question', { is_bot: false, username: 'ann' }, 42);
  await waitLog('→ Re: first question');
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
  // a new start in the same page life asks past what was answered
  await tgStart();
  assert.equal(answersTo('first question'), 1);
  await page.click('#rcStop');
  // a new page life asks from the start; Telegram holds nothing that was answered
  await s.reload();
  await page.waitForSelector('#shell:not(.hidden)');
  await s.show('reach');
  await tgStart();
  assert.equal(answersTo('first question'), 1);
  tg.text('second question', { is_bot: false, username: 'ann' }, 42);
  await waitLog('→ Re: second question');
  assert.deepEqual(tg.state.sent.map((m) => m.text), ['Re: first question', 'Re: second question']);
  // the handled batch was confirmed at once: a poll with the next offset and no wait
  const confirm = tg.calls('getUpdates').find((c) => c.body.timeout === 0);
  assert.ok(confirm, 'a confirming poll');
  assert.equal(confirm.body.offset, first.update_id + 1);
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

test('Telegram: a message in hand at Stop is answered, and the status stays stopped', async () => {
  const { page } = s;
  await tgStart();
  const release = await draftHeld('late question', () => tg.text('late question', { is_bot: false, username: 'late' }, 44));
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
  release();
  await waitLog('→ Re: late question');
  assert.equal(await out('rcOut'), TG_STOPPED);
  assert.equal(await page.isVisible('#rcStart'), true);
  assert.equal(await flag('tg'), '0');
});

test('Telegram: an answer in hand at Stop goes out through its own bot, once, while another bot runs and after', async () => {
  const { page } = s;
  await tgStart();
  const release = await draftHeld('for bot A', () => tg.text('for bot A', { is_bot: false, username: 'ann' }, 46, TG_TOKEN));
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
  await page.fill('#rcToken', TG_TOKEN_B);
  await tgStart(TG_TOKEN_B, BOT_B);
  release();
  await until(() => answersTo('for bot A') > 0, 'the answer in hand');
  const answers = () => tg.state.sent.filter((m) => m.text === 'Re: for bot A').map((m) => [m.token, m.chat_id]);
  assert.deepEqual(answers(), [[TG_TOKEN, 46]]);
  // confirmed to bot A while bot B runs, so that no later start of bot A reads it again
  await until(() => tg.queued(TG_TOKEN) === 0, "bot A's batch confirmed");
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
  await page.fill('#rcToken', TG_TOKEN);
  await tgStart();
  tg.text('again for bot A', { is_bot: false, username: 'ann' }, 46, TG_TOKEN);
  await waitLog('→ Re: again for bot A');
  assert.deepEqual(answers(), [[TG_TOKEN, 46]]);
  assert.deepEqual(tg.state.sent.filter((m) => m.token === TG_TOKEN_B), []);
});

test('Telegram: refusals of the poll are logged and shown; a revoked token stops the channel', async () => {
  const { page } = s;
  await tgStart();
  const webhook = "Conflict: can't use getUpdates method while webhook is active; use deleteWebhook to delete the webhook first";
  tg.state.refuse = { code: 409, description: webhook };
  await waitText('rcOut', '⚠️ Telegram refuses to deliver messages: 409 ' + webhook);
  await waitLog('Telegram refused: 409 ' + webhook);
  tg.state.refuse = null;
  await waitText('rcOut', TG_RUNNING);

  tg.revoke(TG_TOKEN);
  await waitText('rcOut', '⛔ Telegram no longer accepts this bot token (401 Unauthorized) — the channel stopped. Paste a new token from @BotFather and press Start.');
  await waitLog('Telegram refused: 401 Unauthorized');
  assert.equal(await page.isVisible('#rcStart'), true);
  assert.equal(await page.isVisible('#rcStop'), false);
  assert.equal(await flag('tg'), '0');
});

test('Telegram: a poll that never answers — Start after Stop polls anew, and the poll times out by itself', async () => {
  const { page } = s;
  tg.state.stall = true;
  const mark = tg.log.length;
  await s.textAfter(() => page.click('#rcStart'), 'rcOut', TG_RUNNING);
  await until(() => tg.stalledPolls() === 1, 'the poll that never answers');
  await page.click('#rcStop');
  tg.state.stall = false;
  await tgStart();
  tg.text('after the hang', { is_bot: false, username: 'dan' }, 45);
  await waitLog('→ Re: after the hang');
  assert.equal(answersTo('after the hang'), 1);
  assert.ok(tg.calls('getUpdates').filter((c) => tg.log.indexOf(c) >= mark).length >= 2);

  // without a Stop: the poll gives up after its bound and the loop polls again. The stall
  // begins once the next long poll is held: that comes after the answer's confirmation, which
  // would otherwise stall for its own, longer bound.
  const answered = tg.log.length;
  await until(() => tg.heldPolls().some((e) => tg.log.indexOf(e) >= answered && Number(e.body.timeout) > 0), 'the long poll after the answer');
  tg.state.stall = true;
  const calls = tg.calls('getUpdates').length;
  await waitLog('net blip: no answer within ' + POLL_BOUND_MS / 1000 + ' s');
  await until(() => tg.calls('getUpdates').length >= calls + 2, 'a poll after the time-out');
  tg.state.stall = false;
  tg.text('after the time-out', { is_bot: false, username: 'dan' }, 45);
  await waitLog('→ Re: after the time-out');
  assert.equal(await out('rcOut'), '🟢 Answering as walletdemo.vesk.quorl — 2 messages handled on this machine.');
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

test('Telegram: a poll answered 429 is asked again only after the wait Telegram names', async () => {
  const { page } = s;
  await tgStart();
  const mark = tg.log.length;
  tg.state.refuse = { code: 429, description: 'Too Many Requests: retry after 3', retry_after: 3 };
  await waitLog('Telegram refused: 429 Too Many Requests: retry after 3');
  const polls = () => tg.calls('getUpdates').filter((c) => tg.log.indexOf(c) >= mark && c.body.timeout > 0);
  await until(() => polls().length >= 2, 'two refused polls', 20000);
  const [first, second] = polls();
  assert.ok(second.at - first.at >= 3000, 'polled again after ' + (second.at - first.at) + ' ms');
  tg.state.refuse = null;
  await waitText('rcOut', TG_RUNNING);
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

// Slack's clock against this machine's: a channel of its own for each, so that its time stamps
// follow Slack's clock from the first message, and a word of its own for its messages.
const CLOCKS = [
  ['behind', 60000, 'D2'],
  ['ahead of', -60000, 'D3'],
];
for (const [clock, aheadMs, ch] of CLOCKS) {
  test('Slack, this machine 60 s ' + clock + ' Slack: nothing sent before a start is answered, and nothing answered is answered again', async () => {
    const { page } = s;
    const posts = () => slack.state.posts.filter((p) => p.channel === ch).map((p) => p.text);
    const say = (text) => slack.say(ch, clock + ' ' + text);
    slack.state.aheadMs = aheadMs;
    say('before the start');
    await skStart(ch);
    say('first question');
    await until(() => posts().length, 'the answer', 20000);
    await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
    await skStart(ch);
    say('after the restart');
    await until(() => posts().includes('Re: ' + clock + ' after the restart'), 'the answer after the restart', 20000);
    assert.deepEqual(posts(), ['Re: ' + clock + ' first question', 'Re: ' + clock + ' after the restart']);
    // its time stamps, by the other clock, stay out of the DMs of the tests after it
    await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
    slack.leave(ch);
  });
}

test('Slack: refused list and history reads are logged and shown; a revoked token stops the channel', async () => {
  const { page } = s;
  await page.fill('#skToken', SK_TOKEN);
  slack.state.refuse['conversations.history'] = { error: 'missing_scope', needed: 'im:history', provided: 'chat:write' };
  await s.textAfter(() => page.click('#skStart'), 'skOut', '⚠️ Slack refuses conversations.history: missing_scope (needed: im:history)');
  await waitLog('[slack] refused conversations.history: missing_scope (needed: im:history)');
  delete slack.state.refuse['conversations.history'];
  await waitText('skOut', SK_RUNNING);
  await page.click('#skStop');

  slack.state.refuse['conversations.list'] = { error: 'missing_scope', needed: 'im:read', provided: 'chat:write' };
  await s.textAfter(() => page.click('#skStart'), 'skOut', '⚠️ Slack refuses conversations.list: missing_scope (needed: im:read)');
  await waitLog('[slack] refused conversations.list: missing_scope (needed: im:read)');
  delete slack.state.refuse['conversations.list'];
  await page.click('#skStop');

  await skStart();
  slack.revoke(SK_TOKEN);
  await waitText('skOut', '⛔ Slack no longer accepts this bot token (token_revoked) — the channel stopped. Paste a new xoxb- token and press Start Slack.');
  await waitLog('[slack] refused conversations.history: token_revoked');
  assert.equal(await page.isVisible('#skStart'), true);
  assert.equal(await flag('slack'), '0');
});

test('Slack: a refused history read is read again after a pause longer than the loop\'s', async () => {
  const { page } = s;
  const mark = slack.log.length;
  slack.state.refuse['conversations.history'] = { error: 'ratelimited', channel: 'D1' };
  await s.textAfter(() => page.click('#skStart'), 'skOut', '⚠️ Slack refuses conversations.history: ratelimited');
  const reads = () => slack.log.slice(mark).filter((e) => e.method === 'conversations.history' && e.body.channel === 'D1');
  await until(() => reads().length >= 2, 'a second read', 20000);
  const [first, second] = reads();
  assert.ok(second.at - first.at >= 8000, 'read again after ' + (second.at - first.at) + ' ms');
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
});

test('Slack: a DM whose reads are refused leaves the DM list — its refusal leaves the status', async () => {
  const { page } = s;
  slack.channel('D5');
  slack.state.refuse['conversations.history'] = { error: 'ratelimited', channel: 'D5' };
  await s.textAfter(() => page.click('#skStart'), 'skOut', '⚠️ Slack refuses conversations.history: ratelimited');
  slack.leave('D5');
  slack.say('D1', 'after the refused DM left');
  await until(() => postsTo('after the refused DM left'), 'the answer', 30000);
  // the list is read again 20 s after the last
  await waitText('skOut', skCount(1), { timeout: 45000 });
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
});

test('Slack: a message read before Stop is answered, and the status stays stopped', async () => {
  const { page } = s;
  await skStart();
  const release = await draftHeld('slow question', () => slack.say('D1', 'slow question'));
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
  release();
  await waitLog('→ [slack] Re: slow question');
  assert.equal(await out('skOut'), SK_STOPPED);
  assert.equal(postsTo('slow question'), 1);
});

// A restart with the same app's token, the same app's regenerated token (the old one revoked
// while the draft is held) or another app's: the pass under way posts through the token of the
// run in charge when that run is of the same app, else through its own.
const RESTARTS = [
  ['the same app', 'same', SK_TOKEN, false, SK_TOKEN],
  ["the same app's regenerated token", 'regenerated', SK_TOKEN_NEW, true, SK_TOKEN_NEW],
  ["another app's token", 'other', SK_TOKEN_B, false, SK_TOKEN],
];
for (const [restart, word, token, revoked, passToken] of RESTARTS) {
  test('Slack: a restart with ' + restart + ' while a pass answers never answers what was sent while stopped', async () => {
    const { page } = s;
    const said = (text) => word + ' ' + text;
    const postsOf = (text) => slack.state.posts.filter((p) => p.text === 'Re: ' + said(text)).map((p) => p.token);
    await skStart();
    // one history read brings both
    const release = await draftHeld(said('in hand'), () => {
      slack.say('D1', said('in hand'));
      slack.say('D1', said('read with it'));
    });
    if (revoked) slack.revoke(SK_TOKEN);
    await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
    slack.say('D1', said('sent while stopped'));
    await page.fill('#skToken', token);
    await skStart();
    release();
    await until(() => postsOf('read with it').length, 'the answers of the pass under way', 20000);
    slack.say('D1', said('after the restart'));
    await until(() => postsOf('after the restart').length, 'the answer after the restart', 20000);
    assert.deepEqual([postsOf('in hand'), postsOf('read with it'), postsOf('sent while stopped'), postsOf('after the restart')],
      [[passToken], [passToken], [], [token]]);
    await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
  });
}

test('AI sale: a job under way at Stop and a new offer — the new status counts only its own jobs', async () => {
  const { page } = s;
  await aiLinked();
  await page.fill('#aiPrice', '');
  await s.textAfter(() => page.click('#aiOffer'), 'aiStatus', '🟢 Serving as walletdemo.quorl#draft at 0.05 NUVUSD per call — model llama3.2:3b.\nWaiting for work…');
  const jobs = env.rail.state.aiJobs;
  const done = env.rail.state.aiDone;
  const release = await draftHeld('job under way', () => jobs.push({ id: 'job_under_way', input: { prompt: 'job under way' } }));
  await s.textAfter(() => page.click('#aiStop'), 'aiStatus', AI_STOPPED);
  await s.textAfter(() => page.click('#aiOffer'), 'aiStatus', '🟢 Serving as walletdemo.quorl#draft at 0.05 NUVUSD per call — model llama3.2:3b.\nWaiting for work…');
  release();
  await until(() => done.some((d) => d.jobId === 'job_under_way'), 'the job under way completed');
  assert.deepEqual(done.find((d) => d.jobId === 'job_under_way').output, { text: 'Re: job under way', model: 'llama3.2:3b' });
  jobs.push({ id: 'job_empty', input: { prompt: 'empty' } });
  await waitText('aiStatus', '🟢 Serving as walletdemo.quorl#draft — 0 jobs done, ~0 NUVUSD earned (70% share).\nlast job FAILED: empty_model_response');
  // the estimate comes from the price offered (0.05 for an empty field)
  jobs.push({ id: 'job_answered', input: { prompt: 'answered' } });
  await waitText('aiStatus', '🟢 Serving as walletdemo.quorl#draft — 1 jobs done, ~0.035 NUVUSD earned (70% share).\nlast job answered locally.');
  await s.textAfter(() => page.click('#aiStop'), 'aiStatus', AI_STOPPED);
});

// A withdrawal the rail refuses or answers with no JSON: Stop says that the offer stands and
// why, the loop stays stopped, and Stop pressed again withdraws it.
const WITHDRAWALS = [
  ['refused', 'refuse', 'injected_refusal'],
  ['answered with no JSON', 'notjson', 'the reply was not JSON'],
];
for (const [how, mode, reason] of WITHDRAWALS) {
  test('AI sale: a withdrawal ' + how + ' — Stop says the offer stands, and Stop again withdraws it', async () => {
    const { page } = s;
    const rail = env.rail;
    await aiLinked();
    await s.textAfter(() => page.click('#aiOffer'), 'aiStatus', /^🟢 Serving as walletdemo\.quorl#draft at /);
    rail.fail('POST /api/ai/offer', mode);
    await s.textAfter(() => page.click('#aiStop'), 'aiStatus', aiNotWithdrawn('walletdemo.quorl#draft (' + reason + ')'));
    assert.equal(rail.state.aiOffers.walletdemo.capId, 'draft', 'the offer still stands at the rail');
    await s.textAfter(() => page.click('#aiStop'), 'aiStatus', AI_STOPPED);
    assert.deepEqual(rail.state.aiOffers.walletdemo, { off: true });
  });
}

// A completion the rail refuses or answers with no JSON: the job is not counted as done or
// earned, and the status says why; the next completion the rail takes is counted.
const COMPLETIONS = [
  ['refused', 'refuse', 'injected_refusal'],
  ['answered with no JSON', 'notjson', 'the reply was not JSON'],
];
for (const [how, mode, reason] of COMPLETIONS) {
  test('AI sale: a completion ' + how + ' — the job is not counted, and the status says the rail did not confirm it', async () => {
    const { page } = s;
    const rail = env.rail;
    await aiLinked();
    await page.fill('#aiPrice', '');
    await s.textAfter(() => page.click('#aiOffer'), 'aiStatus', /^🟢 Serving as walletdemo\.quorl#draft at /);
    rail.fail('POST /api/ai/complete', mode);
    rail.state.aiJobs.push({ id: 'job_not_taken', input: { prompt: 'not taken' } });
    await waitText('aiStatus', '🟢 Serving as walletdemo.quorl#draft — 0 jobs done, ~0 NUVUSD earned (70% share).\n' +
      'last job FAILED: the rail did not confirm its answer (' + reason + ')');
    rail.state.aiJobs.push({ id: 'job_taken', input: { prompt: 'taken' } });
    await waitText('aiStatus', '🟢 Serving as walletdemo.quorl#draft — 1 jobs done, ~0.035 NUVUSD earned (70% share).\nlast job answered locally.');
    await s.textAfter(() => page.click('#aiStop'), 'aiStatus', AI_STOPPED);
  });
}

test('AI sale: offers under two names, then Stop — both are withdrawn', async () => {
  const { page } = s;
  const rail = env.rail;
  await aiLinked();
  for (const name of ['walletdemo', NAME]) {
    await page.fill('#aiName', name);
    await s.textAfter(() => page.click('#aiOffer'), 'aiStatus', new RegExp('^🟢 Serving as ' + name.replace('.', '\\.') + '\\.quorl#draft at '));
  }
  await s.textAfter(() => page.click('#aiStop'), 'aiStatus', AI_STOPPED);
  assert.deepEqual([rail.state.aiOffers.walletdemo, rail.state.aiOffers[NAME]], [{ off: true }, { off: true }]);
  await page.fill('#aiName', 'walletdemo');
});
