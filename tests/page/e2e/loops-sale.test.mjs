// The AI sale's offers and jobs over a reload and a second name: an offer stands until the rail
// withdraws it, and a job counts under the offer it was claimed for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import { NAME, AI_STOPPED, env, s, waitText, draftHeld, aiLinked, useLoops } from '../harness/loops.mjs';

useLoops();

test('AI sale: an offer, a reload, then Stop — the offer is withdrawn on the rail\'s word', async () => {
  const { page } = s;
  const rail = env.rail;
  await aiLinked();
  await s.textAfter(() => page.click('#aiOffer'), 'aiStatus', /^🟢 Serving as walletdemo\.quorl#draft at /);
  await s.reload();
  await page.waitForSelector('#shell:not(.hidden)');
  await aiLinked();
  rail.fail('POST /api/ai/offer', 'refuse');
  await s.textAfter(() => page.click('#aiStop'), 'aiStatus', /the rail did not withdraw walletdemo\.quorl#draft \(injected_refusal\)/);
  assert.equal(rail.state.aiOffers.walletdemo.capId, 'draft', 'the offer still stands at the rail');
  await s.textAfter(() => page.click('#aiStop'), 'aiStatus', AI_STOPPED);
  assert.deepEqual(rail.state.aiOffers.walletdemo, { off: true });
});

test('AI sale: a job claimed under one name, completed after an offer under a second — not counted under the second', async () => {
  const { page } = s;
  const rail = env.rail;
  const serving = (name) => '🟢 Serving as ' + name + '.quorl#draft at 0.05 NUVUSD per call — model llama3.2:3b.\nWaiting for work…';
  await aiLinked();
  await page.fill('#aiName', 'walletdemo');
  await page.fill('#aiPrice', '');
  await s.textAfter(() => page.click('#aiOffer'), 'aiStatus', serving('walletdemo'));
  const release = await draftHeld('job of the first name', () => rail.state.aiJobs.push({ id: 'job_first_name', input: { prompt: 'job of the first name' }, name: 'walletdemo' }));
  await page.fill('#aiName', NAME);
  await s.textAfter(() => page.click('#aiOffer'), 'aiStatus', serving(NAME));
  release();
  await until(() => rail.state.aiDone.some((d) => d.jobId === 'job_first_name'), 'the first job completed');
  // the second name's jobs: one the model answers empty, then one it answers
  rail.state.aiJobs.push({ id: 'job_second_name', input: { prompt: 'empty' }, name: NAME });
  await waitText('aiStatus', '🟢 Serving as ' + NAME + '.quorl#draft — 0 jobs done, ~0 NUVUSD earned (70% share).\nlast job FAILED: empty_model_response');
  rail.state.aiJobs.push({ id: 'job_third_name', input: { prompt: 'answered' }, name: NAME });
  await waitText('aiStatus', '🟢 Serving as ' + NAME + '.quorl#draft — 1 jobs done, ~0.035 NUVUSD earned (70% share).\nlast job answered locally.');
  assert.deepEqual(rail.state.aiDone.filter((d) => d.jobId.endsWith('_name')).map((d) => [d.jobId, d.name]),
    [['job_first_name', 'walletdemo'], ['job_second_name', NAME], ['job_third_name', NAME]]);
  await s.textAfter(() => page.click('#aiStop'), 'aiStatus', AI_STOPPED);
  await page.fill('#aiName', 'walletdemo');
});
