// A view shows the answer to its latest ask, in Chromium on the real dispatcher, the fake rail
// and a fake local model: an earlier ask's late answer is dropped; a name's API key is claimed
// once at a time; a capability publish never sends a list older than the rail's.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession, textIs } from '../harness/browser.mjs';
import { watchActivity } from '../harness/activity.mjs';
import { until } from '../harness/until.mjs';
import { startOllama } from '../../fakes/ollama.mjs';

const PW = 'latest password 1';
const KEYS = { walletdemo: 'rk_walletdemo_0', shopa: 'rk_shopa_1', shopb: 'rk_shopb_2', capshop: 'rk_capshop_3' };
let env;
let ollama;
let s;
let page;
let wallet;

before(async () => {
  ollama = await startOllama({ models: ['llama3.2:3b'] });
  env = await setupEnv({ settings: { ollama: ollama.url } });
  ollama.state.origins = [env.origin];
  const st = env.rail.state;
  Object.assign(st.apiKeys, KEYS);
  const msg = (id, from, body) => ({ id, from, to: 'x.quorl', at: Date.UTC(2026, 0, 2), read: false, body });
  st.inbox.walletdemo = [msg('w1', 'someone.quorl', 'hello')];
  st.inbox.shopa = [msg('a1', 'alice.quorl', 'an order for shop a')];
  st.inbox.shopb = [msg('b1', 'bob.quorl', 'an order for shop b')];
  st.capLists.capshop = [];
  wallet = ethers.Wallet.createRandom();
  await env.chain.registerName('walletdemo', wallet.address);
  const seeds = Object.fromEntries(Object.entries(KEYS).map(([name, key]) => ['apikey-' + name, key]));
  s = await openSession(env, { seeds });
  page = s.page;
  await s.signIn('biz', wallet.privateKey, PW);
  // the badge poll after the unlock has run (it counts the default name's inbox)
  await page.waitForFunction(() => document.getElementById('navUnread').textContent === '1');
});
after(async () => {
  if (s) await s.close();
  if (env) await env.close();
  if (ollama) await ollama.close();
});
beforeEach(() => {
  env.rail.clearFailures();
  env.rail.releaseHeld();
});

const text = (id) => page.locator('#' + id).textContent();

// Holds the answer to the page's next request to the rail path `path` on its way back: the rail
// has answered it (and acted on it); the page gets the answer only at release(), or, with
// `fail`, no answer but a failed request. Later requests go through. stop() lets it go and ends
// the routing.
async function holdNextAnswer(path, { fail = false } = {}) {
  let release;
  const held = new Promise((go) => { release = go; });
  let taken = false;
  const match = (u) => u.port === String(env.rail.port) && u.pathname === path;
  await page.route(match, async (route) => {
    if (taken) { await route.continue(); return; }
    taken = true;
    const answer = await route.fetch();
    await held;
    if (fail) await route.abort('failed');
    else await route.fulfill({ response: answer });
  });
  return {
    release: () => release(),
    async stop() { release(); await page.unroute(match); },
  };
}

test('an inbox opened for one name, then another: the first one\'s late list is dropped', async () => {
  await s.show('inbox');
  await page.fill('#ibName', 'shopa');
  const inbox = () => env.rail.requests('GET /api/msg/wallet/inbox');
  const seen = inbox().length;
  const first = await holdNextAnswer('/api/msg/wallet/inbox');
  try {
    const activity = await page.evaluateHandle(watchActivity, []);
    await page.click('#ibOpen');
    await until(() => inbox().length === seen + 1 && inbox().at(-1).reply, 'the first open answered by the rail');
    assert.equal(inbox().at(-1).authorization, 'Bearer ' + KEYS.shopa);

    await page.fill('#ibName', 'shopb');
    await s.textAfter(() => page.click('#ibOpen'), 'ibList', /an order for shop b/);
    first.release();
    await page.waitForFunction((a) => a.open === 0, activity);
    const cards = await page.locator('#ibList .ibMsg').allInnerTexts();
    assert.equal(cards.length, 1);
    assert.match(cards[0], /an order for shop b/);
    await page.locator('#ibList .ibMsg').getByText('Reply').click();
    assert.equal(await page.inputValue('#ibTo'), 'bob');
  } finally {
    await first.stop();
  }
});

test('a local draft of an earlier prompt does not replace the newer prompt\'s', async () => {
  await s.show('ai');
  await s.textAfter(() => page.click('#olLink'), 'olMsg', '1 local models linked.');
  const letFirstGo = ollama.hold('first prompt');
  const activity = await page.evaluateHandle(watchActivity, []);
  await page.fill('#olPrompt', 'first prompt');
  await page.click('#olGen');
  await until(() => ollama.prompted('first prompt'), 'the first prompt sent');

  await page.fill('#olPrompt', 'second prompt');
  await s.textAfter(() => page.click('#olGen'), 'olOut', 'draft for: second prompt');
  letFirstGo();
  await page.waitForFunction((a) => a.open === 0, activity);
  assert.equal(await text('olOut'), 'draft for: second prompt');
  assert.equal(await page.isVisible('#olCopy'), true);
});

test('while a name\'s key claim runs, another press sends nothing; the key kept is the rail\'s', async () => {
  await s.show('settings');
  await page.waitForFunction(() => !document.getElementById('dkClaim').disabled);
  await page.fill('#dkName', 'walletdemo');
  // the first claim's answer is held on its way back, once the rail issued its key
  const first = await holdNextAnswer('/api/wallet/apikey');
  try {
    await page.click('#dkClaim');
    await until(() => (env.rail.requests('POST /api/wallet/apikey')[0] || {}).reply, 'the first claim answered by the rail');
    const issued = env.rail.state.apiKeys.walletdemo;
    const challenges = env.rail.requests('GET /api/wallet/challenge').length;

    await s.textAfter(() => page.click('#dkClaim'), 'dkClaimOut',
      'A claim for walletdemo.quorl is still running — wait for its answer before claiming again.');
    const out = await s.textAfter(() => first.release(), 'dkClaimOut', /^Key for /);
    assert.equal(out, 'Key for walletdemo.quorl stored in this computer\'s keychain (' + issued.slice(0, 14) + '…). Claiming again rotates it.');
    assert.equal(env.rail.requests('GET /api/wallet/challenge').length, challenges, 'the second press asked for no challenge');
    assert.equal(env.rail.requests('POST /api/wallet/apikey').length, 1);
    assert.equal(env.rail.state.apiKeys.walletdemo, issued);
    assert.equal(await s.dispatcher.value('apikey_get', { name: 'walletdemo' }), issued);
  } finally {
    await first.stop();
  }
});

test('a publish after a failed reload keeps what the last publish made live; a failed read sends nothing', async () => {
  const publishes = () => env.rail.requests('POST /api/sld/:name/logic').length;
  const ids = () => env.rail.state.capLists.capshop.map((c) => c.id);
  const fillForm = async (id) => {
    await page.fill('#cpId', id);
    await page.fill('#cpDesc', 'the ' + id + ' service');
    await page.fill('#cpInstr', 'answer as ' + id);
  };
  await s.show('caps');
  await page.fill('#cpName', 'capshop');
  await s.textAfter(() => page.click('#cpLoad'), 'cpList', /No capabilities yet/);

  // one publish at a time
  await fillForm('one');
  env.rail.fail('POST /api/sld/:name/logic', 'hold');
  await page.click('#cpPublish');
  await until(() => env.rail.heldCount() === 1, 'the publish held');
  await s.textAfter(() => page.click('#cpPublish'), 'cpOut', 'A publish is still running — wait for its answer.');
  assert.equal(publishes(), 1);
  // the publish goes through, the reload after it fails
  env.rail.fail('GET /api/sld/:name/logic/raw', 'refuse');
  await s.textAfter(() => env.rail.releaseHeld(), 'cpOut', 'Could not load: injected_refusal');
  assert.deepEqual(ids(), ['one']);

  await fillForm('two');
  // the reload after the publish draws the list last
  await s.textAfter(() => page.click('#cpPublish'), 'cpList', /#two/);
  assert.match(await text('cpOut'), /^✅ Live\. capshop\.quorl#two /);
  assert.deepEqual(ids(), ['one', 'two']);
  assert.equal(env.rail.requests('POST /api/sld/:name/logic').at(-1).body.note, 'wallet: added #two');

  env.rail.fail('GET /api/sld/:name/logic/raw', 'refuse');
  await fillForm('three');
  await s.textAfter(() => page.click('#cpPublish'), 'cpOut',
    'Could not publish: the list on the rail could not be read (injected_refusal) — nothing was sent.');
  assert.equal(publishes(), 2);
  assert.deepEqual(ids(), ['one', 'two']);
});

// Two asks of one view whose answers cross, the first held on its way back: [what, arrange (gives
// its undo), the rail path held, the first ask, what changes at the rail in between, the second
// ask with the output it writes and the text it waits for, then what the view shows at the end].
const CROSSING = [
  ['the compose catalogue', (st) => {
    st.corvCatalog = [{ ref: 'old#one', priceNuvusd: 1 }];
    return () => { st.corvCatalog = []; };
  }, '/api/corvchip/catalog', async () => {
    await s.show('caps');
    await page.click('#vrkCatalog');
  }, (st) => { st.corvCatalog = [{ ref: 'new#two', priceNuvusd: 2 }]; },
  [() => page.click('#vrkCatalog'), 'vrkPick', /new#two/], async (settled) => {
    await page.check('#vrkPick .vrksel');
    await settled();
    assert.deepEqual(await page.locator('#vrkPick > div').allInnerTexts(), ['new#two · costs 2']);
    assert.equal(await page.isChecked('#vrkPick .vrksel'), true, 'the tick made on the newer grid stays');
  }],
  ['the move quote', (st) => () => { st.moveQuote = null; }, '/api/chip/move/quote', async () => {
    await s.show('home');
    await s.show('names');
  }, (st) => { st.moveQuote = { feeNuvusd: '3', free: { waitHours: 48 }, to: st.moveDesk, nuvusd: st.config.nuvusd }; },
  [async () => { await s.show('home'); await s.show('names'); }, 'mvFeeNote', /^3 NUVUSD/], async (settled) => {
    await settled();
    assert.equal(await text('mvFeeNote'), '3 NUVUSD, one-time per chip — it buys speed, not permission: the free route is the same move after 48 hours.');
  }],
  ['the contacts scoreboard', (st) => {
    st.leads.linea = [{ id: 'la', handle: '@a', status: 'open' }];
    return () => { delete st.leads.linea; };
  }, '/api/leads/linea/stats', async () => {
    await s.show('caps');
    await page.fill('#ssSld', 'linea');
    await page.click('#ldStats');
  }, () => {}, [async () => { await page.fill('#ssSld', 'lineb'); await page.click('#ldStats'); }, 'ldOut', /^lineb: /], async (settled) => {
    await settled();
    assert.equal(await text('ldOut'), 'lineb: 0 open · 0 being worked · 0 contacted · 0 converted · 0 closed');
  }],
  ['the spending identity\'s credits line', (st) => {
    Object.assign(st.credits, { shopa: 5, shopb: 7 });
    return () => { delete st.credits.shopa; delete st.credits.shopb; };
  }, '/api/wallet/credits/shopa', async () => {
    await s.show('pay');
    await page.fill('#payName', 'shopa');
    await page.click('#payLink');
  }, () => {}, [async () => { await page.fill('#payName', 'shopb'); await page.click('#payLink'); }, 'payBal', /^shopb\.quorl credits/], async (settled) => {
    await settled();
    assert.equal(await text('payBal'), 'shopb.quorl credits: 7 NUVUSD');
  }],
  ['the rented chips', (st) => {
    const until = Date.now() + 86400000;
    st.rented[wallet.address.toLowerCase()] = [{ chip: 'old.call.quorl', until, features: [] }];
    return () => { delete st.rented[wallet.address.toLowerCase()]; };
  }, () => '/api/chiprent/guest/' + wallet.address, async () => {
    await s.show('market');
    await page.click('#guLoad');
  }, (st) => { st.rented[wallet.address.toLowerCase()] = [{ chip: 'new.call.quorl', until: Date.now() + 86400000, features: [] }]; },
  [() => page.click('#guLoad'), 'guList', /new\.call\.quorl/], async (settled) => {
    await settled();
    const cards = await page.locator('#guList > div').allInnerTexts();
    assert.deepEqual([cards.length, cards[0].split('\n')[0]], [1, 'new.call.quorl']);
  }],
  ['the pool check', (st) => {
    const pool = (n) => ({ balanceNuv: n, totalStakedNuv: n, totalPaidNuv: 0, nodes: 0, rules: { activationNuv: 1 } });
    Object.assign(st.pools, { linea: pool(10), lineb: pool(20) });
    return () => { delete st.pools.linea; delete st.pools.lineb; };
  }, '/api/sldstake/linea', async () => {
    await s.show('caps');
    await page.fill('#ssSld', 'linea');
    await page.click('#ssCheck');
  }, () => {}, [async () => { await page.fill('#ssSld', 'lineb'); await page.click('#ssCheck'); }, 'ssOut', /^🥚 lineb pool/], async (settled) => {
    await settled();
    assert.match(await text('ssOut'), /^🥚 lineb pool: 20 NUVUSD left of 20 staked/);
  }],
];

for (const [what, arrange, pathOf, first, between, [second, out, want], end] of CROSSING) {
  test('two asks of ' + what + ' whose answers cross: the view shows the newer one\'s', async () => {
    const undo = arrange(env.rail.state);
    const path = typeof pathOf === 'function' ? pathOf() : pathOf;
    const held = await holdNextAnswer(path);
    try {
      const activity = await page.evaluateHandle(watchActivity, []);
      const answered = () => env.rail.log.filter((e) => e.path === path && e.reply);
      const seen = answered().length;
      await first();
      await until(() => answered().length === seen + 1, 'the first ask answered by the rail');
      between(env.rail.state);
      await s.textAfter(second, out, want);
      await end(async () => {
        held.release();
        await page.waitForFunction((a) => a.open === 0, activity);
      });
    } finally {
      await held.stop();
      undo();
    }
  });
}

test('a knowledge check of one loaded name answered once the editor holds another: neither its status nor its facts are shown', async () => {
  const st = env.rail.state;
  st.kb.shopa = { status: 'published', facts: ['Shop A opens at 8.'] };
  await s.show('caps');
  const load = async (name) => {
    await page.fill('#cpName', name);
    await s.textAfter(() => page.click('#cpLoad'), 'cpList', 'No capabilities yet — this form publishes your first.');
  };
  await load('shopa');
  await page.fill('#kbFacts', '');
  await page.evaluate(() => { document.getElementById('kbOut').textContent = ''; });
  const held = await holdNextAnswer('/api/kb/shopa');
  try {
    const activity = await page.evaluateHandle(watchActivity, []);
    const answered = () => env.rail.log.filter((e) => e.path === '/api/kb/shopa' && e.reply);
    const seen = answered().length;
    await page.click('#kbStatus');
    await until(() => answered().length === seen + 1, 'the check answered by the rail');
    await page.evaluate(() => { document.getElementById('cpList').textContent = ''; });
    await load('shopb');
    held.release();
    await page.waitForFunction((a) => a.open === 0, activity);
    assert.deepEqual([await text('kbOut'), await page.inputValue('#kbFacts')], ['', '']);
  } finally {
    await held.stop();
    delete st.kb.shopa;
  }
});

test('the market\'s report asked while its listing is on the way: the listing still draws the grid', async () => {
  const st = env.rail.state;
  const owner = ethers.Wallet.createRandom().address.toLowerCase();
  st.offers.push({ id: 'of-x', sub: 'desk', parent: 'call', priceNuvusd: 2, term: 'day', ownerAddr: owner });
  const held = await holdNextAnswer('/api/chiprent/offers');
  try {
    const activity = await page.evaluateHandle(watchActivity, []);
    const offers = () => env.rail.requests('GET /api/chiprent/offers');
    const seen = offers().length;
    await s.show('home');
    await s.show('market');
    await until(() => offers().length === seen + 1 && offers().at(-1).reply, 'the listing answered by the rail');
    // an account with no pending sale: the report writes the output and leaves the grid to the listing
    await s.textAfter(() => page.click('#mktMine'), 'mktOut', /I AM SELLING:\n {2}none$/);
    held.release();
    await page.waitForFunction((a) => a.open === 0, activity);
    const cards = await page.locator('#mktGrid > div').allInnerTexts();
    assert.deepEqual(cards.map((c) => c.split('\n')[0]), ['desk.call.quorl']);
    assert.equal(await page.locator('#mktGrid button').textContent(), 'Lease onto this machine');
    assert.equal(await text('mktNote'), '1 listed');
  } finally {
    await held.stop();
    st.offers.length = 0;
  }
});

// A check refused at its press for an empty field while an earlier check's answer is held: [what,
// page, field, button, the rail path held, output, refusal, what else the view shows at the end,
// the first check's text (default "alphaname")]. A path or text given as a function is read when
// the test runs.
const REFUSED = [
  ['the store\'s name check', 'store', 'stQuery', '#stCheck', '/api/resolve/alphaname', 'stRows', 'Type a name first.', async () => {}],
  ['the policy check', 'workflow', 'stkName', '#stkCheck', '/api/policy/alphaname', 'stkStatus', 'Enter a name.', async () => {}],
  ['the lines scan', 'names', 'lnHandle', '#lnScan', '/api/pool/slds', 'lnOut', 'Enter your handle.', async () => {
    assert.equal(await text('lnGrid'), '', 'the scan the refusal ended leaves no scanning text');
  }],
  ['the overview\'s load', 'home', 'addr', '#btnLoad', () => '/api/domains/' + wallet.address, 'bal', '—', async () => {
    await page.click('#dlgOk');
    assert.equal(await text('names'), 'Load an address to see the names it owns.', 'the load the refusal ended leaves no loading text');
  }, () => wallet.address],
];

const now = (v) => (typeof v === 'function' ? v() : v);

for (const [what, pageKey, field, button, pathOf, out, refusal, end, first = 'alphaname'] of REFUSED) {
  test('a refusal of ' + what + ' made while an earlier answer is held stands when that answer comes', async () => {
    const shown = await page.evaluateHandle(watchActivity, []);
    await s.show('home');
    await s.show(pageKey);
    await page.waitForFunction((a) => a.open === 0, shown);
    const path = now(pathOf);
    await page.fill('#' + field, now(first));
    const held = await holdNextAnswer(path);
    try {
      const activity = await page.evaluateHandle(watchActivity, []);
      const answered = () => env.rail.log.filter((e) => e.path === path && e.reply);
      const seen = answered().length;
      await page.click(button);
      await until(() => answered().length === seen + 1, 'the first check answered by the rail');
      await page.fill('#' + field, '');
      await s.textAfter(() => page.click(button), out, refusal);
      held.release();
      await page.waitForFunction((a) => a.open === 0, activity);
      assert.equal(await text(out), refusal);
      await end();
    } finally {
      await held.stop();
    }
  });
}

test('a move pressed with no quote shown stops on its own quote\'s fee, though showing the page asked for a newer one', async () => {
  const quotes = () => env.rail.requests('POST /api/chip/move/quote');
  const failQuote = async (show) => {
    env.rail.fail('POST /api/chip/move/quote', 'notjson');
    const seen = quotes().length;
    await show();
    await until(() => quotes().length === seen + 1, 'the failing quote asked for');
  };
  // a new page life on the overview: no quote is held, and the one the names page asks for fails
  await s.show('home');
  await s.reload();
  await page.waitForSelector('#shell:not(.hidden)');
  await failQuote(() => s.show('names'));
  await page.fill('#mvChip', 'jolt.vesk');
  const own = await holdNextAnswer('/api/chip/move/quote');
  try {
    const seen = quotes().length;
    await page.click('#mvGo');
    await until(() => quotes().length === seen + 1 && quotes().at(-1).reply, 'the press\'s quote answered by the rail');
    // showing the page again asks for a newer quote, which fails
    await failQuote(async () => { await s.show('home'); await s.show('names'); });
    // no fee was shown: the press names the fee of its own quote and signs nothing
    const out = await s.textAfter(() => own.release(), 'mvOut', /NUVUSD|desk/);
    assert.equal(out, 'The desk\'s fee is now 2.5 NUVUSD, not the fee shown — nothing was signed. Press "Move it here" again to pay 2.5 NUVUSD.');
  } finally {
    await own.stop();
  }
  // the next press pays the fee that press showed
  assert.equal(await s.textAfter(() => page.click('#mvGo'), 'mvOut', /NUVUSD|desk/), 'This device holds less than 2.5 NUVUSD.');
});

test('a network load that a later one replaced changes nothing when it fails', async () => {
  const st = env.rail.state;
  st.pool.push({ parent: 'call', productRef: 'a phone line', priceUsd: 5 });
  try {
    // a new page life, its catalogue read at the start done
    await s.reload();
    await page.waitForSelector('#shell:not(.hidden)');
    await textIs(page, 'stGrid', /call\.quorl/);
    const first = await holdNextAnswer('/api/pool/slds', { fail: true });
    try {
      const loads = () => env.rail.requests('GET /api/pool/slds');
      const seen = loads().length;
      const activity = await page.evaluateHandle(watchActivity, []);
      await s.show('network');
      await until(() => loads().length === seen + 1 && loads().at(-1).reply, 'the first load answered by the rail');
      await s.show('home');
      await s.textAfter(() => s.show('network'), 'prMoney', /PLIO ebook/);
      first.release();
      await page.waitForFunction((a) => a.open === 0, activity);
      const cards = await page.locator('#netGrid > div').allInnerTexts();
      assert.equal(cards.length, 1);
      assert.match(cards[0], /\.call\.quorl/);
    } finally {
      await first.stop();
    }
  } finally {
    st.pool.pop();
  }
});

// Answers the page's in-page prompt with `value`.
async function answerPrompt(value) {
  const dlg = await page.waitForSelector('#dlg #dlgInput');
  await dlg.fill(value);
  await page.click('#dlgOk');
  await page.waitForFunction((d) => !d.isConnected, dlg);
}

const rentedChip = () => ({ chip: 'twice.call.quorl', until: Date.now() + 86400000, features: [{ id: 'greet', title: 'Greeter', priceNuvusd: 1 }] });

// A press that sends, signs or spends, pressed again while its first run waits for the rail:
// [what, page, arrange the view, the button (a selector), press it (default: a click), the
// route held, the routes one press sends with how often, the output and what it says meanwhile].
const TWICE = [
  ['a process staked', 'workflow', async () => {
    Object.assign(env.rail.state.memberOwners, { twicea: wallet.address, twiceb: wallet.address });
    await page.fill('#grpId', 'twiceproc');
    await page.fill('#grpMembers', 'twicea, twiceb');
  }, '#grpCreate', null, 'POST /api/policy/group/create', { 'POST /api/policy/group/challenge': 1, 'POST /api/policy/group/create': 1 },
  'grpOut', 'Signing on this device…'],
  ['a policy stake', 'workflow', async () => {
    await page.fill('#stkName', 'walletdemo');
    await s.textAfter(() => page.click('#stkCheck'), 'stkStatus', /walletdemo\.quorl/);
  }, '#stkStake', null, 'POST /api/policy/stake', { 'POST /api/policy/challenge': 1, 'POST /api/policy/stake': 1 },
  'stkOut', 'Signing the leash on this device…'],
  ['a pool withdrawal', 'caps', async () => {
    env.rail.state.pools.twicepool = { balanceNuv: 3, totalStakedNuv: 3, totalPaidNuv: 0, nodes: 0, rules: {}, owner: wallet.address.toLowerCase() };
    await page.fill('#ssSld', 'twicepool');
  }, '#ssWithdraw', null, 'POST /api/sldstake/withdraw', { 'POST /api/sldstake/withdraw': 2 }, 'ssOut', 'Requesting the withdrawal…'],
  ['a call as the business', 'pay', async () => {
    env.rail.state.credits.walletdemo = 5;
    env.rail.state.services.walletdemo = { echo: { price: 0.5 } };
    await page.fill('#actName', 'walletdemo');
    await page.fill('#actTarget', 'walletdemo#echo');
  }, '#actCall', null, 'POST /api/sld/:name/invoke', { 'POST /api/sld/:name/invoke': 1 }, 'actOut', 'Calling walletdemo.quorl#echo…'],
  ['a card', 'pay', async () => {
    env.rail.state.credits.walletdemo = 50;
    await page.fill('#payName', 'walletdemo');
    await s.textAfter(() => page.click('#payLink'), 'payBal', /^walletdemo\.quorl credits/);
    await page.fill('#payCardUsd', '5');
  }, '#payCard', null, 'POST /api/pay/agentcard/card', { 'POST /api/pay/agentcard/card': 1 }, 'payCardOut', 'Requesting a $5 single-use card…'],
  ['a settle check', 'market', async () => {
    env.rail.state.purchases.push({ saleId: 'twice-s', id: 'twice-s', chip: 'twice.call.quorl', priceNuvusd: '4', buyerAddr: wallet.address,
      status: 'paid', deadlineAt: Date.now() + 86400000 });
    await s.textAfter(() => page.click('#mktMine'), 'mktOut', /I AM SELLING/);
  }, '#mktGrid button', null, 'POST /api/chipsale/settle', { 'POST /api/chipsale/settle': 1 }, 'mktOut', 'Checking the sale…'],
  ['a guest unlock', 'market', async () => {
    env.rail.state.rented[wallet.address.toLowerCase()] = [rentedChip()];
    await s.textAfter(() => page.click('#guLoad'), 'guList', /Unlock 1 feature/);
  }, '#guList button', null, 'POST /api/chiprent/guest-key', { 'POST /api/chiprent/challenge': 1, 'POST /api/chiprent/guest-key': 1 },
  'guOut', 'Requesting guest access to twice.call.quorl…'],
  ['a guest call', 'market', async () => {
    env.rail.state.rented[wallet.address.toLowerCase()] = [rentedChip()];
    await s.textAfter(() => page.click('#guLoad'), 'guList', /Unlock 1 feature|Greeter/);
    if (await page.locator('#guList button:has-text("Unlock")').count()) {
      await s.textAfter(() => page.click('#guList button'), 'guList', /Greeter · 1 NUVUSD/);
    }
  }, '#guList button', async (b) => { await page.click(b); await answerPrompt('once'); }, 'POST /api/sld/:name/invoke',
  { 'POST /api/sld/:name/invoke': 1 }, 'guOut', 'Using Greeter…'],
];

for (const [what, pageKey, arrange, button, press, held, sends, out, underWay] of TWICE) {
  test('a second press of ' + what + ' while the first runs sends nothing; the view says what is under way', async () => {
    await s.show('home');
    await s.show(pageKey);
    await arrange();
    const before = Object.fromEntries(Object.keys(sends).map((r) => [r, env.rail.requests(r).length]));
    env.rail.fail(held, 'hold');
    const activity = await page.evaluateHandle(watchActivity, []);
    if (press) await press(button);
    else await page.click(button);
    await until(() => env.rail.heldCount() === 1, 'the first press held at the rail');
    assert.equal(await text(out), underWay);
    assert.equal(await page.locator(button).isDisabled(), true, 'the button takes no press while the first runs');
    // a press the button would take if it could
    await page.locator(button).evaluate((b) => b.click());
    assert.equal(await page.locator('#dlg').count(), 0, 'no second prompt');
    env.rail.releaseHeld();
    // the run has ended once its button takes a press again (a run may read on after its last request)
    await until(async () => !(await page.locator(button).isDisabled()), 'the button to take the next press');
    await page.waitForFunction((a) => a.open === 0, activity);
    const sent = Object.fromEntries(Object.keys(sends).map((r) => [r, env.rail.requests(r).length - before[r]]));
    assert.deepEqual(sent, sends);
  });
}

// A press for a name without its key, or a check of no name, after the view showed a name's
// state: [what, page, show the name's state, the press (action, output, text), the check that
// nothing of the name before stays].
const NAME_BEFORE = [
  ['a call as the business for a name without a key', 'pay', async () => {
    env.rail.state.credits.walletdemo = 5;
    env.rail.state.services.walletdemo = { echo: { price: 0.5 } };
    await page.fill('#actName', 'walletdemo');
    await page.fill('#actTarget', 'walletdemo#echo');
    await s.textAfter(() => page.click('#actCall'), 'actBal', /^walletdemo\.quorl credits: /);
  }, [async () => { await page.fill('#actName', 'nokeyname'); await page.click('#actCall'); }, 'actOut',
    'No stored key for "nokeyname" — claim it in the Device key panel first.'],
  async () => { assert.equal(await text('actBal'), ''); }],
  ['a policy check of no name', 'workflow', async () => {
    env.rail.state.policies.walletdemo = { policy: { dailyCapNuv: 5, classes: ['cards'], expiresAt: Date.now() + 86400000 }, signer: wallet.address };
    await page.fill('#stkName', 'walletdemo');
    await s.textAfter(() => page.click('#stkCheck'), 'stkStatus', /is STAKED/);
    assert.equal(await page.isVisible('#stkUnstake'), true);
  }, [async () => { await page.fill('#stkName', ''); await page.click('#stkCheck'); }, 'stkStatus', 'Enter a name.'],
  async () => {
    delete env.rail.state.policies.walletdemo;
    assert.equal(await page.isVisible('#stkUnstake'), false, 'no Unstake for the name checked before');
  }],
];

for (const [what, pageKey, shown, [press, out, want], check] of NAME_BEFORE) {
  test(what + ' leaves nothing of the name shown before', async () => {
    await s.show('home');
    await s.show(pageKey);
    await shown();
    await s.textAfter(press, out, want);
    await check();
  });
}
