// The AI sale serves one name: an offer under a second name withdraws the first name's offer
// once the new one has landed, so that no buyer's job waits on an offer nothing serves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import { NAME, AI_STOPPED, env, s, aiLinked, useLoops } from '../harness/loops.mjs';

useLoops();

test('AI sale: an offer as one name, then as a second — the first offer is withdrawn on the rail, the second stands', { timeout: 120000 }, async () => {
  const { page } = s;
  const rail = env.rail;
  await aiLinked();
  await page.fill('#aiName', 'walletdemo');
  await s.textAfter(() => page.click('#aiOffer'), 'aiStatus', /^🟢 Serving as walletdemo\.quorl#draft at /);
  await page.fill('#aiName', NAME);
  await s.textAfter(() => page.click('#aiOffer'), 'aiStatus', new RegExp('^🟢 Serving as ' + NAME.replace('.', '\\.') + '\\.quorl#draft at '));
  await until(() => rail.state.aiOffers.walletdemo && rail.state.aiOffers.walletdemo.off === true, 'the first offer withdrawn', 30000);
  assert.equal(rail.state.aiOffers[NAME].capId, 'draft');
  // the second name's job is served
  rail.state.aiJobs.push({ id: 'job_after_second_offer', input: { prompt: 'second offer job' }, name: NAME });
  await until(() => rail.state.aiDone.some((d) => d.jobId === 'job_after_second_offer'), 'the second name\'s job done', 30000);
  await s.textAfter(() => page.click('#aiStop'), 'aiStatus', AI_STOPPED);
  await page.fill('#aiName', 'walletdemo');
});
