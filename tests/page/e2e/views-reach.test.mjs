// The reach views act only for the name they show and once per press, in Chromium on the real
// dispatcher against the fake rail: a load or open that fails leaves no name held, a view's late
// answer never writes over its newer one or another name's panel, a send or a claim pressed twice
// runs once, and leaving an account takes the node's worklist with it.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession } from '../harness/browser.mjs';
import { watchActivity } from '../harness/activity.mjs';
import { until } from '../harness/until.mjs';

const PW = 'reach views password 1';
const KEYS = {
  alphabiz: 'rk_alphabiz_rv', alphabiz2: 'rk_alphabiz2_rv', refusedbiz: 'rk_refusedbiz_rv',
  'node1.linex': 'rk_node1_rv', 'node2.liney': 'rk_node2_rv',
};
const HELLO = { id: 'hello', description: 'says hello', priceNuvusd: '1', runner: 'ai', instructions: 'greet warmly' };
let env;
let s;
let page;

before(async () => {
  env = await setupEnv();
  const st = env.rail.state;
  Object.assign(st.apiKeys, KEYS);
  st.capLists.alphabiz = [HELLO];
  st.capLists.alphabiz2 = [];
  st.capLists.refusedbiz = [];
  const open = (line, n) => Array.from({ length: n }, (_, i) => ({ id: line + i, handle: '@' + line + i, name: '', note: '', status: 'open', node: null }));
  st.leads.linex = open('x', 12);
  st.leads.liney = open('y', 2);
  const alpha = ethers.Wallet.createRandom();
  const beta = ethers.Wallet.createRandom();
  const seeds = Object.fromEntries(Object.entries(KEYS).map(([name, key]) => ['apikey-' + name, key]));
  s = await openSession(env, { seeds });
  page = s.page;
  await s.dispatcher.value('account_import', { name: 'beta', secret: beta.privateKey, password: PW });
  await s.signIn('alpha', alpha.privateKey, PW);
});
after(async () => {
  if (s) await s.close();
  if (env) await env.close();
});
beforeEach(() => {
  env.rail.clearFailures();
  env.rail.releaseHeld();
});

const text = (id) => page.locator('#' + id).textContent();
const noKeyCaps = (name) => 'No API key for "' + name + '" on this machine — claim it in 🔒 Account & backup first.';
const noKeyInbox = (name) => 'No stored key for "' + name + '" — claim it in Account & backup first.';

async function loadCaps(name) {
  await page.fill('#cpName', name);
  await page.click('#cpLoad');
}

async function loadCapsShown(name, list) {
  await s.show('caps');
  await page.fill('#cpName', name);
  await s.textAfter(() => page.click('#cpLoad'), 'cpList', list);
}

async function openInbox(name) {
  await page.fill('#ibName', name);
  await page.click('#ibOpen');
}

// Lets the held requests go and waits until the page has read every answer it was waiting for.
async function releaseAndSettle(activity) {
  env.rail.releaseHeld();
  await page.waitForFunction((a) => a.open === 0, activity);
}

// A view that holds alphabiz, then a load of another name that fails: [what, page, the load,
// where and what the view holds first, the form filled while it does, the other name with what
// makes its load fail, where and what its failure says, the press after it, where and what that
// press says, the route it must not call, what the view shows emptied].
const fillCapability = async () => {
  await page.fill('#cpId', 'hello');
  await page.fill('#cpPrice', '2');
  await page.fill('#cpDesc', 'says hello');
  await page.fill('#cpInstr', 'instructions meant for the other name');
};
const publishPress = () => page.dispatchEvent('#cpPublish', 'click');
const capsEmptied = async () => {
  assert.equal(await page.locator('#cpList').evaluate((e) => e.childNodes.length), 0);
  assert.equal(await page.isVisible('#cpForm'), false);
  assert.equal(await page.inputValue('#cpInstr'), 'instructions meant for the other name', 'what was typed stays');
};
const fillMessage = async () => {
  await page.fill('#ibTo', 'someone');
  await page.fill('#ibBody', 'meant for the other name');
};
const messageKept = async () => {
  assert.equal(await page.inputValue('#ibBody'), 'meant for the other name');
};
const FAILED_LOADS = [
  ['capabilities: a name with no key here', 'caps', loadCaps, ['cpList', /#hello/], fillCapability, 'nokeybiz', () => {},
    ['cpOut', noKeyCaps('nokeybiz')], publishPress, ['cpOut', noKeyCaps('nokeybiz')], 'POST /api/sld/:name/logic', capsEmptied],
  ['capabilities: a name whose list the rail refuses', 'caps', loadCaps, ['cpList', /#hello/], fillCapability, 'refusedbiz',
    () => env.rail.answer('GET /api/sld/:name/logic/raw', { error: 'bad_key' }, Infinity),
    ['cpOut', 'Could not load: bad_key'], publishPress, ['cpOut', 'Load your capabilities first.'], 'POST /api/sld/:name/logic', capsEmptied],
  ['the inbox: a name with no key here', 'inbox', openInbox, ['ibList', 'No messages yet.'], fillMessage, 'otherbiz', () => {},
    ['ibList', noKeyInbox('otherbiz')], () => page.click('#ibSend'), ['ibOut', noKeyInbox('otherbiz')], 'POST /api/msg/wallet/send', messageKept],
  ['the inbox: a name whose list the rail refuses', 'inbox', openInbox, ['ibList', 'No messages yet.'], fillMessage, 'refusedbiz',
    () => env.rail.answer('GET /api/msg/wallet/inbox', { error: 'bad_key', hint: 'claim the key again' }, Infinity),
    ['ibList', 'Could not open: claim the key again'], () => page.click('#ibSend'), ['ibOut', 'Open an inbox first.'],
    'POST /api/msg/wallet/send', messageKept],
];

for (const [what, pageKey, load, [firstOut, firstWant], fill, other, failIt, [failOut, failWant], press, [out, want], route, emptied] of FAILED_LOADS) {
  test('after a failed load, ' + what + ': the view holds no name and a press acts for none', async () => {
    await s.show(pageKey);
    await s.textAfter(() => load('alphabiz'), firstOut, firstWant);
    await fill();
    // the refusal stands until the test ends: the inbox badge's poll reads the same list
    failIt();
    try {
      await s.textAfter(() => load(other), failOut, failWant);
      const calls = env.rail.requests(route).length;
      await s.textAfter(press, out, want);
      assert.equal(env.rail.requests(route).length, calls, 'nothing was sent');
      assert.deepEqual(env.rail.state.capLists.alphabiz, [HELLO]);
      await emptied();
    } finally {
      env.rail.clearFailures();
    }
  });
}

test('a cost check whose step\'s list the rail refuses says the refusal and prices nothing', async () => {
  await loadCapsShown('alphabiz', /#hello/);
  await page.check('input[name="cpHow"][value="plan"]');
  await page.locator('#cpSteps').evaluate((e) => e.replaceChildren());
  await page.click('#cpAddStep');
  await page.locator('#cpSteps .cpStepName').fill('provx');
  await page.locator('#cpSteps .cpStepCap').fill('sms');
  await page.fill('#cpPrice', '0.5');
  env.rail.answer('GET /api/sld/:name/capabilities', { error: 'rate_limited' });
  const out = await s.textAfter(() => page.click('#cpCost'), 'cpCostOut', /^(Could not|✗|✓|Steps)/);
  assert.equal(out, 'Could not price it: rate_limited');
  assert.equal(await page.locator('#cpCostSum').count(), 0);
});

test('a cost check answered after a newer one leaves the newer one\'s prices', async () => {
  const st = env.rail.state;
  st.capabilities.prova = { capabilities: [{ id: 'a', priceNuvusd: 0.6 }] };
  st.capabilities.provb = { capabilities: [{ id: 'b', priceNuvusd: 0.4 }] };
  await loadCapsShown('alphabiz', /#hello/);
  await page.check('input[name="cpHow"][value="plan"]');
  await page.locator('#cpSteps').evaluate((e) => e.replaceChildren());
  await page.click('#cpAddStep');
  const step = async (name, cap) => {
    await page.locator('#cpSteps .cpStepName').fill(name);
    await page.locator('#cpSteps .cpStepCap').fill(cap);
  };
  await step('prova', 'a');
  await page.fill('#cpPrice', '0.5');
  const activity = await page.evaluateHandle(watchActivity, []);
  env.rail.fail('GET /api/sld/:name/capabilities', 'hold');
  await page.click('#cpCost');
  await until(() => env.rail.heldCount() === 1, 'the first check\'s read held');
  await step('provb', 'b');
  const newer = 'Steps cost you 0.40 NUVUSD per call — at your price of 0.50, your margin is 0.10 per call';
  await s.textAfter(() => page.click('#cpCost'), 'cpCostOut', /margin is 0\.10/);
  await releaseAndSettle(activity);
  assert.equal(await text('cpCostSum'), newer);
  assert.equal(await page.getAttribute('#cpCostSum', 'data-tone'), 'good');
  assert.match(await text('cpCostOut'), /^✓ provb#b — 0\.4 NUVUSD/);
});

test('a knowledge save answered once the editor holds another name leaves no checking text', async () => {
  await loadCapsShown('alphabiz', /#hello/);
  await page.fill('#kbFacts', 'We open at 9.');
  const activity = await page.evaluateHandle(watchActivity, []);
  env.rail.fail('POST /api/kb/:name', 'hold');
  await s.textAfter(() => page.click('#kbSave'), 'kbOut', 'Checking your facts against your declared prices…');
  await until(() => env.rail.heldCount() === 1, 'the save held');
  await s.textAfter(() => loadCaps('alphabiz2'), 'cpList', 'No capabilities yet — this form publishes your first.');
  await releaseAndSettle(activity);
  assert.equal(await text('kbOut'), '');
  assert.equal(env.rail.state.kb.alphabiz.facts[0], 'We open at 9.', 'the save itself went through');
});

test('knowledge: a load of another name shows none of the first one\'s status or facts; typed facts stay', async () => {
  const st = env.rail.state;
  st.kb.alphabiz = { status: 'published', facts: ['Alpha opens at 8.'] };
  st.kb.alphabiz2 = { status: 'draft', facts: ['Alpha two opens at 10.'], issues: [] };
  await loadCapsShown('alphabiz', /#hello/);
  await page.fill('#kbFacts', '');
  await s.textAfter(() => page.click('#kbStatus'), 'kbOut', '🟢 Published, AI-reviewed, delivering.');
  assert.equal(await page.inputValue('#kbFacts'), 'Alpha opens at 8.');

  await s.textAfter(() => loadCaps('alphabiz2'), 'cpList', 'No capabilities yet — this form publishes your first.');
  assert.deepEqual([await text('kbOut'), await page.inputValue('#kbFacts')], ['', '']);
  await s.textAfter(() => page.click('#kbStatus'), 'kbOut', '🔴 NOT published — fix the price issues below and save again.');
  assert.equal(await page.inputValue('#kbFacts'), 'Alpha two opens at 10.');

  // facts typed over what a check put there are the user's: they stay through a load
  await page.fill('#kbFacts', 'Typed for alphabiz.');
  await s.textAfter(() => loadCaps('alphabiz'), 'cpList', /#hello/);
  assert.deepEqual([await text('kbOut'), await page.inputValue('#kbFacts')], ['', 'Typed for alphabiz.']);
});

// A press that acts at the rail, pressed again while the rail holds its answer: [what, page, make
// the view ready, button, route, output, the text while it runs, the text it ends with (a pattern
// of such texts, the one text), what the rail holds at the end].
const DOUBLE_PRESSES = [
  ['an inbox send', 'inbox', async () => {
    await s.textAfter(() => openInbox('alphabiz'), 'ibList', /^(No messages yet\.|.*ships today)/);
    await page.fill('#ibTo', 'customer1');
    await page.fill('#ibBody', 'Your order ships today.');
  }, '#ibSend', 'POST /api/msg/wallet/send', 'ibOut', 'Sending…', [/^(✅|Not sent)/, '✅ Sent to customer1.quorl.'], () => {
    assert.deepEqual((env.rail.state.inbox.customer1 || []).map((m) => m.body), ['Your order ships today.']);
  }],
  ['a contacts claim', 'reach', () => page.fill('#rcName', 'node1.linex'), '#ctClaim', 'POST /api/leads/claim', 'ctOut',
    'Claiming…', [/^(✅|Could not|Daily)/, '✅ Claimed 5 (5 more allowed today).'], () => {
      assert.equal(env.rail.state.leads.linex.filter((l) => l.node === 'node1.linex').length, 5);
    }],
];

for (const [what, pageKey, ready, button, route, out, running, [ended, done], held] of DOUBLE_PRESSES) {
  test(what + ' pressed twice while the first runs acts once', async () => {
    await s.show(pageKey);
    await ready();
    const calls = env.rail.requests(route).length;
    const activity = await page.evaluateHandle(watchActivity, []);
    env.rail.fail(route, 'hold');
    await page.click(button);
    await until(() => env.rail.heldCount() === 1, 'the first press held at the rail');
    const during = [await text(out), await page.isDisabled(button)];
    // a press that still reaches the button's handler
    await page.dispatchEvent(button, 'click');
    await s.textAfter(() => env.rail.releaseHeld(), out, ended);
    await page.waitForFunction((a) => a.open === 0, activity);
    assert.equal(env.rail.requests(route).length, calls + 1, 'one press, one request');
    held();
    assert.deepEqual(during, [running, true], 'while it runs the view says so and the button takes no press');
    assert.equal(await text(out), done);
    assert.equal(await page.isDisabled(button), false);
  });
}

test('a node\'s claim text and worklist go when its account is left', async () => {
  await s.show('reach');
  await page.fill('#rcName', 'node2.liney');
  await s.textAfter(() => page.click('#ctClaim'), 'ctOut', '✅ Claimed 2 (8 more allowed today).');
  await page.waitForFunction(() => document.querySelectorAll('#ctList > div').length === 2);
  await page.click('#btnLock');
  await page.waitForSelector('#gUnlock:not(.hidden)');
  const emptied = async () => [await text('ctOut'), await page.locator('#ctList').evaluate((e) => e.childNodes.length)];
  assert.deepEqual(await emptied(), ['', 0]);
  await s.unlock('beta', PW);
  assert.deepEqual(await emptied(), ['', 0]);
  await s.unlock('alpha', PW);
});
