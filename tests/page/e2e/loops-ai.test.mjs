// The AI sale's loop over Stop and a new offer, an offer that lands after Stop, withdrawals and
// completions the rail refuses, and offers under two names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import {
  NAME, AI_STOPPED, AI_STOPPING, env, s, out, waitText, aiNotWithdrawn, draftHeld, aiLinked, useLoops,
} from '../harness/loops.mjs';

useLoops();

test('AI sale: Stop while the offer is being published — the offer that lands later is withdrawn, and no job is claimed', async () => {
  const { page } = s;
  const rail = env.rail;
  await aiLinked();
  await page.fill('#aiPrice', '0.07');
  const offers = () => rail.requests('POST /api/ai/offer');
  const before = offers().length;
  rail.fail('POST /api/ai/offer', 'hold');
  await page.click('#aiOffer');
  await until(() => rail.heldCount() === 1, 'the offer held at the rail');
  await s.textAfter(() => page.click('#aiStop'), 'aiStatus', AI_STOPPING);
  const stopped = rail.log.length;
  rail.releaseHeld();
  await waitText('aiStatus', AI_STOPPED);
  await until(() => offers().length === before + 2 && offers().every((e) => e.reply), 'the offer and its withdrawal answered');
  assert.deepEqual(offers().slice(before).map((e) => e.body.off === true), [false, true]);
  assert.deepEqual(rail.state.aiOffers.walletdemo, { off: true });
  assert.equal(await out('aiStatus'), AI_STOPPED);
  // a new offer serves: its loop claims, and nothing claimed between the Stop and it
  await s.textAfter(() => page.click('#aiOffer'), 'aiStatus', '🟢 Serving as walletdemo.quorl#draft at 0.07 NUVUSD per call — model llama3.2:3b.\nWaiting for work…');
  const served = rail.log.findIndex((e, i) => i >= stopped && e.route === 'POST /api/ai/offer' && e.body.off !== true);
  await until(() => rail.log.some((e, i) => i > served && e.route === 'POST /api/ai/claim'), 'a claim of the new offer');
  assert.deepEqual(rail.log.slice(stopped, served).filter((e) => e.route === 'POST /api/ai/claim'), []);
  await s.textAfter(() => page.click('#aiStop'), 'aiStatus', AI_STOPPED);
});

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
  ['answered with no JSON', 'notjson', () => new URL(env.rail.url).host + ' answered with a page, not its own reply (HTTP 200) — try again in a moment'],
];
const said = (reason) => (typeof reason === 'function' ? reason() : reason);
for (const [how, mode, reason] of WITHDRAWALS) {
  test('AI sale: a withdrawal ' + how + ' — Stop says the offer stands, and Stop again withdraws it', async () => {
    const { page } = s;
    const rail = env.rail;
    await aiLinked();
    await s.textAfter(() => page.click('#aiOffer'), 'aiStatus', /^🟢 Serving as walletdemo\.quorl#draft at /);
    rail.fail('POST /api/ai/offer', mode);
    await s.textAfter(() => page.click('#aiStop'), 'aiStatus', aiNotWithdrawn('walletdemo.quorl#draft (' + said(reason) + ')'));
    assert.equal(rail.state.aiOffers.walletdemo.capId, 'draft', 'the offer still stands at the rail');
    await s.textAfter(() => page.click('#aiStop'), 'aiStatus', AI_STOPPED);
    assert.deepEqual(rail.state.aiOffers.walletdemo, { off: true });
  });
}

// A completion the rail refuses or answers with no JSON: the job is not counted as done or
// earned, and the status says why; the next completion the rail takes is counted.
const COMPLETIONS = [
  ['refused', 'refuse', 'injected_refusal'],
  ['answered with no JSON', 'notjson', () => new URL(env.rail.url).host + ' answered with a page, not its own reply (HTTP 200) — try again in a moment'],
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
      'last job FAILED: the rail did not confirm its answer (' + said(reason) + ')');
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
