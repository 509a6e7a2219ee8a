// Market, automation and money pages in Chromium: real dispatcher signing, real chain, fake rail.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession, textIs } from '../harness/browser.mjs';
import { watchActivity } from '../harness/activity.mjs';
import { until } from '../harness/until.mjs';

let env;
let s;
let page;
let wallet;
const PW = 'money password 1';
const NAME_KEY = 'rk_walletdemo_0123';
const HASH_RE = /0x[0-9a-f]{64}/;
const other = ethers.Wallet.createRandom().address;

before(async () => {
  env = await setupEnv();
  wallet = ethers.Wallet.createRandom();
  await env.chain.registerName('jolt', other);
  await env.chain.registerName('walletdemo', wallet.address);
  await env.chain.registerName('call', wallet.address);
  env.rail.state.apiKeys.walletdemo = NAME_KEY;
  s = await openSession(env, { seeds: { 'apikey-walletdemo': NAME_KEY } });
  page = s.page;
  await s.signIn('money', wallet.privateKey, PW);
});
after(async () => { if (s) await s.close(); if (env) await env.close(); });
beforeEach(async () => {
  env.rail.clearFailures();
  await env.chain.fundGas(wallet.address, ethers.parseEther('1'));
});

async function topUp(amount) {
  const want = ethers.parseUnits(String(amount), 18);
  const have = await env.chain.balance(wallet.address);
  if (have < want) await env.chain.mint(wallet.address, want - have);
}

async function show(key) {
  await page.click('.navb[data-page="' + key + '"]');
}

async function text(id) {
  return page.locator('#' + id).textContent();
}

// The text in `id` once it matches (a payment waits for two blocks).
function waitText(id, re) {
  return textIs(page, id, new RegExp(re.source, 's'), { timeout: 30000 });
}

// The text that `action` leaves in `id` (a payment waits for two blocks).
function leaves(action, id, re) {
  return s.textAfter(action, id, new RegExp(re.source, 's'), { timeout: 30000 });
}

function signCount() {
  return s.commands.filter((c) => c.cmd === 'signer_sign_transaction').length;
}

async function answerDialog(ok, input) {
  await page.waitForSelector('#dlg');
  const shown = await page.locator('#dlgText').textContent();
  if (input !== undefined) await page.fill('#dlgInput', input);
  await page.click(ok ? '#dlgOk' : '#dlgCancel');
  return shown;
}

test('send to a lower-case address and to a name on the chain', async () => {
  await show('pay');
  await topUp(100);
  const target = ethers.Wallet.createRandom().address;
  const posts = env.rail.log.filter((e) => e.method === 'POST').length;
  const cases = [
    // named: the whole checksummed address the confirmation names, beside the name
    // the short address ends the sentence with its ellipsis, no full stop after it
    { to: target.toLowerCase(), amount: '1.25', dest: target, said: target.toLowerCase().slice(0, 10) + '…', named: target },
    { to: '  Jolt.Quorl ', amount: '2', dest: other, said: 'jolt.quorl (' + other.slice(0, 10) + '…).', named: 'jolt.quorl (' + other + ')' },
  ];
  for (const c of cases) {
    const before = await env.chain.balance(c.dest);
    await page.fill('#srTo', c.to);
    await page.fill('#srAmt', c.amount);
    let asked;
    const out = await leaves(async () => {
      await page.click('#srSend');
      asked = await answerDialog(true);
    }, 'srOut', /✅/);
    assert.equal(asked, 'Send ' + c.amount + ' NUVUSD to ' + c.named + '?\nThis is a real on-chain transfer and cannot be undone.');
    const hash = out.match(HASH_RE)[0];
    assert.equal(out, 'tx ' + hash + '\n✅ ' + c.amount + ' NUVUSD sent to ' + c.said);
    assert.equal(await env.chain.balance(c.dest) - before, ethers.parseUnits(c.amount, 18));
    const tx = await env.chain.provider.getTransaction(hash);
    assert.equal(tx.to, env.chain.addresses.nuvusd);
    assert.equal(tx.from, wallet.address);
    assert.equal(await page.locator('#srSend').isDisabled(), false);
  }
  // the rail registers nothing for a send
  assert.equal(env.rail.log.filter((e) => e.method === 'POST').length, posts);
});

test('send refusals: no amount, own address, no owner, bad checksum, low balance, declined', async () => {
  await show('pay');
  await topUp(5);
  // one letter of a checksummed address in the wrong case
  const i = other.slice(2).search(/[a-fA-F]/) + 2;
  const flip = (ch) => (ch === ch.toLowerCase() ? ch.toUpperCase() : ch.toLowerCase());
  const mixed = other.slice(0, i) + flip(other[i]) + other.slice(i + 1);
  const cases = [
    { to: 'jolt', amount: '0', want: 'Who, and how much?' },
    { to: 'jolt', amount: '-3', want: 'Who, and how much?' },
    { to: 'jolt', amount: '', want: 'Who, and how much?' },
    { to: '', amount: '1', want: 'Who, and how much?' },
    { to: wallet.address.toLowerCase(), amount: '1', want: "Not sent: that is this device's own address" },
    { to: 'walletdemo', amount: '1', want: "Not sent: that is this device's own address" },
    { to: 'nobody.quorl', amount: '1', want: 'Not sent: "nobody" has no owner in the registry. For chip names, paste the owner\'s 0x address instead.' },
    { to: mixed, amount: '1', want: 'Not sent: "' + mixed.toLowerCase() + '" has no owner in the registry. For chip names, paste the owner\'s 0x address instead.' },
    { to: 'jolt', amount: '1000', want: 'Not sent: device holds less than 1000 NUVUSD on-chain' },
    { to: 'jolt', amount: '1', decline: true, want: 'Cancelled.' },
  ];
  for (const c of cases) {
    const n = signCount();
    await page.fill('#srTo', c.to);
    await page.fill('#srAmt', c.amount);
    const out = await leaves(async () => {
      await page.click('#srSend');
      if (c.decline) await answerDialog(false);
    }, 'srOut', /./);
    assert.equal(out, c.want, JSON.stringify(c));
    assert.equal(signCount(), n, 'nothing signed: ' + c.to);
    assert.equal(await page.locator('#srSend').isDisabled(), false);
    assert.equal(await page.locator('#dlg').count(), 0);
  }
});

test('the confirm of a send is a dialog: Tab stays in it, Escape declines, a lock closes it and nothing is signed', async () => {
  await show('pay');
  await topUp(5);
  const target = ethers.Wallet.createRandom().address;
  const n = signCount();
  const inDialog = () => page.evaluate(() => document.getElementById('dlg').contains(document.activeElement));
  await page.fill('#srTo', 'jolt');
  await page.fill('#srAmt', '1');
  const out = await leaves(async () => {
    await page.click('#srSend');
    await page.waitForSelector('#dlg');
    for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      assert.equal(await inDialog(), true, key);
    }
    await page.keyboard.press('Escape');
  }, 'srOut', /./);
  assert.equal(out, 'Cancelled.');
  assert.equal(await page.locator('#dlg').count(), 0);

  // the wallet locked under an open confirm: the confirm goes as declined, and the unlock after
  // it finds its "Cancelled." with nothing signed
  await page.fill('#srTo', target.toLowerCase());
  await page.click('#srSend');
  await page.waitForSelector('#dlg');
  assert.equal(await page.locator('#dlgText').textContent(), 'Send 1 NUVUSD to ' + target + '?\nThis is a real on-chain transfer and cannot be undone.');
  await page.evaluate(() => document.getElementById('btnLock').click());
  await page.waitForSelector('#gUnlock:not(.hidden)');
  assert.equal(await page.locator('#dlg').count(), 0);
  await s.unlock('money', PW);
  await show('pay');
  assert.equal(await waitText('srOut', /^Cancelled\.$/), 'Cancelled.');
  assert.equal(await page.locator('#srSend').isDisabled(), false);
  assert.equal(signCount(), n);
  assert.equal(await env.chain.balance(target), 0n);
});

test('a transfer that fails on chain keeps its hash as the first line', async () => {
  await show('pay');
  await topUp(5);
  // the test token refuses a transfer to a blocked recipient: mined with a failed receipt
  const blocked = ethers.Wallet.createRandom().address;
  await (await env.chain.token.setBlocked(blocked, true)).wait();
  await page.fill('#srTo', blocked);
  await page.fill('#srAmt', '1');
  const out = await leaves(async () => {
    await page.click('#srSend');
    await answerDialog(true);
  }, 'srOut', /\n(❌|Broadcast)/);
  assert.match(out, /^tx 0x[0-9a-f]{64}\n❌ The transfer failed on chain: /);
});

test('a lease from the market: payment, rail registration with the payout name, listing again', async () => {
  const price = '3.5';
  env.rail.state.offers.push({ id: 'lease-1', sub: 'desk', parent: 'vesk', title: 'Front <b>desk</b>', priceNuvusd: price, term: 'week', ownerAddr: other.toLowerCase() });
  env.rail.state.offers.push({ id: 'lease-mine', sub: 'own', parent: 'vesk', priceNuvusd: '1', term: 'day', ownerAddr: wallet.address.toLowerCase() });
  await show('pay');
  await page.fill('#payName', '  WalletDemo.QUORL ');
  await s.textAfter(() => show('market'), 'mktNote', '2 listed');
  assert.equal(await page.locator('#mktGrid button').count(), 1);
  const cards = await page.locator('#mktGrid > div').allTextContents();
  assert.ok(cards[0].includes('Front <b>desk</b>'), 'markup shown as text');
  assert.equal(await page.locator('#mktGrid b').count(), 0);
  assert.ok(cards[1].includes(' — that is you'));
  assert.equal(await page.locator('#mktGrid > div').nth(1).locator('button').count(), 0);

  await topUp(price);
  const treasuryBefore = await env.chain.balance(env.chain.treasury);
  // the lease, then the listing read again
  let out;
  await s.textAfter(async () => {
    out = await leaves(() => page.locator('#mktGrid > div').first().locator('button').click(), 'mktOut', /✅|failed/);
  }, 'mktNote', '2 listed', { timeout: 30000 });
  assert.match(out, /^✅ Leased desk\.vesk\.quorl — it now runs on THIS machine until .+\.\nIt returns to its owner automatically at term end\.\ntx 0x[0-9a-f]{64}$/);
  assert.equal(out.split('It returns to its owner').length, 2);
  const lease = env.rail.state.leases.at(-1);
  assert.equal(lease.offerId, 'lease-1');
  assert.equal(lease.payoutName, 'walletdemo');
  assert.equal(lease.renterAddr, wallet.address);
  assert.ok(out.includes(lease.txHash));
  assert.equal(await env.chain.balance(env.chain.treasury) - treasuryBefore, ethers.parseUnits(price, 18));
  const sign = s.commands.filter((c) => c.cmd === 'signer_sign_transaction').at(-1).args;
  assert.equal(sign.chainId, 137);

  // a refused registration after the payment keeps the hash
  await topUp(price);
  env.rail.fail('POST /api/chiprent/take', 'refuse');
  const refused = await leaves(() => page.locator('#mktGrid > div').first().locator('button').click(), 'mktOut', /^Lease failed/);
  assert.match(refused, /^Lease failed: injected_refusal\n💰 YOUR PAYMENT WENT THROUGH — tx 0x[0-9a-f]{64}\nKeep that hash: the lease can be registered with it\.\n⏸ Paid, not registered yet: press it again to register this payment — it is not paid a second time\.$/);
  // the same offer pressed again registers that payment, as it was pressed, and pays nothing
  const held = refused.match(HASH_RE)[0];
  const signed = signCount();
  const registered = await leaves(() => page.locator('#mktGrid > div').first().locator('button').click(), 'mktOut', /^✅|failed/);
  assert.match(registered, new RegExp('^✅ Leased desk\\.vesk\\.quorl — [^]*\\ntx ' + held + '$'));
  assert.equal(signCount(), signed);
  assert.deepEqual([env.rail.state.leases.at(-1).txHash, env.rail.state.leases.at(-1).payoutName], [held, 'walletdemo']);

  // an empty payout name goes as the empty text
  await show('pay');
  await page.fill('#payName', '');
  await s.textAfter(() => show('market'), 'mktNote', '2 listed');
  await topUp(price);
  await leaves(() => page.locator('#mktGrid > div').first().locator('button').click(), 'mktOut', /^✅/);
  assert.equal(env.rail.state.leases.at(-1).payoutName, '');
  const take = env.rail.requests('POST /api/chiprent/take').at(-1);
  assert.ok('payoutName' in take.body);
  env.rail.state.offers.length = 0;
});

test('a purchase through the desk, the report and the settle check', async () => {
  env.rail.state.sales.push({ id: 'sale-1', sub: 'shop', parent: 'call', priceNuvusd: '4', sellerAddr: other.toLowerCase() });
  env.rail.state.sales.push({ id: 'sale-2', sub: 'mine', parent: 'call', title: 'My own', priceNuvusd: '9', sellerAddr: wallet.address.toLowerCase() });
  await show('market');
  await s.textAfter(() => page.click('#mktSales'), 'mktNote', '2 for sale');
  const cards = await page.locator('#mktGrid > div').allTextContents();
  assert.ok(cards[0].includes('a .call business'));
  assert.ok(cards[1].includes('My own') && cards[1].includes(' — that is you'));
  assert.equal(await page.locator('#mktGrid button').count(), 1);

  // a shortfall signs nothing and names no hash
  const have = await env.chain.balance(wallet.address);
  if (have > 0n) {
    const burn = new ethers.Contract(env.chain.addresses.nuvusd, ['function transfer(address,uint256) returns (bool)'], new ethers.Wallet(wallet.privateKey, env.chain.provider));
    await (await burn.transfer(other, have)).wait();
  }
  const n = signCount();
  assert.equal(await leaves(() => page.locator('#mktGrid button').click(), 'mktBuyOut', /^This device/), 'This device holds less than 4 NUVUSD.');
  assert.equal(signCount(), n);

  await topUp(4);
  const out = await leaves(() => page.locator('#mktGrid button').click(), 'mktBuyOut', /^✅|failed/);
  assert.match(out, /^✅ Paid\. The desk is holding your 4 NUVUSD until the seller transfers shop\.call\.quorl to you \(by .+\)\.\nPress "My leases & sales" and then Check/);
  assert.equal(env.rail.state.purchases.at(-1).buyerAddr, wallet.address);

  env.rail.state.leasesMine[wallet.address.toLowerCase()] = { in: [{ chip: 'a.vesk.quorl', endedAt: Date.now(), expiresAt: Date.now() + 9e8, paidNuvusd: '2' }], out: [] };
  await leaves(() => page.click('#mktMine'), 'mktOut', /I AM SELLING/);
  const report = await text('mktOut');
  // the purchase keeps its own line; the report is written on the market's, below a payment's text there
  assert.equal(await text('mktBuyOut'), out);
  assert.match(report, /(^|\n\n)CHIPS I'M RUNNING/);
  assert.match(report, /CHIPS I RENT IN:\na\.vesk\.quorl {2}\(ended\) {2}2 NUVUSD/);
  assert.match(report, /I AM BUYING:\nshop\.call\.quorl {2}4 NUVUSD {2}\[paid\]/);
  assert.equal(await page.locator('#mktGrid').locator('text=awaiting transfer').count(), 1);
  await leaves(() => page.click('#mktGrid button:has-text("Check & settle")'), 'mktOut', /(^|\n\n)Not yet/);
  env.rail.state.purchases.at(-1).transferred = true;
  const settled = await leaves(() => page.click('#mktGrid button:has-text("Check & settle")'), 'mktOut', /✅ Settled.*I AM SELLING/);
  assert.match(settled, /(^|\n\n)✅ Settled — the seller earned 3\.6 NUVUSD; the chip is the buyer's\.\n\nCHIPS I'M RUNNING/);
  assert.match(settled, /shop\.call\.quorl {2}4 NUVUSD {2}\[settled\]/);
  env.rail.state.sales.length = 0;
});

test('guest keys: unlock by a signed challenge, then a billed call', async () => {
  const addr = wallet.address.toLowerCase();
  env.rail.state.rented[addr] = [
    { chip: 'x.call.quorl', until: Date.now() + 86400000, guestName: 'guest-7', features: [{ id: 'greet', title: 'Greeter' }, { id: 'sum', title: 'Sum', priceNuvusd: '0.2' }, { id: 't', title: 'T', priceNuvusd: 1 }] },
    { chip: 'y.call.quorl', until: Date.now() + 86400000, features: [{ id: 'one', title: 'One' }] },
    { chip: 'z.call.quorl', until: Date.now() + 86400000 },
  ];
  await show('pay');
  await page.fill('#payName', 'walletdemo');
  await show('market');
  await s.textAfter(() => page.click('#guLoad'), 'guList', /🔑 Unlock/);
  const cards = await page.locator('#guList > div').allTextContents();
  assert.ok(cards[0].includes('🔑 Unlock 3 features') && cards[0].includes('👤 your guest identity: guest-7'));
  assert.ok(cards[1].includes('🔑 Unlock 1 feature') && !cards[1].includes('features'));
  assert.ok(cards[2].includes('This line exposes no callable features yet.'));

  await leaves(() => page.locator('#guList > div').first().locator('button').click(), 'guOut', /^🔓 /);
  assert.equal(await text('guOut'), '🔓 guest access to x.call.quorl — calls bill to walletdemo');
  const keyReq = env.rail.requests('POST /api/chiprent/guest-key').at(-1);
  assert.equal(keyReq.body.billName, 'walletdemo');
  assert.ok(keyReq.body.signature && keyReq.body.nonce);
  await page.waitForSelector('#guList button:has-text("Use")');
  const rows = await page.locator('#guList > div').first().allTextContents();
  assert.ok(rows[0].includes('Greeter · 0 NUVUSD') && rows[0].includes('Sum · 0.2 NUVUSD'));
  // the guest key is nowhere in local storage
  const stored = await page.evaluate(() => JSON.stringify(Object.assign({}, window.localStorage)));
  assert.ok(!stored.includes('gk_'));

  // cancelling the input sends nothing
  const calls = env.rail.requests('POST /api/sld/:name/invoke').length;
  const before = await text('guOut');
  await page.locator('#guList button:has-text("Use")').nth(1).click();
  assert.equal(await answerDialog(false), 'Use "Sum" on x.call.quorl.\nYour input (billed to you, 0.2 NUVUSD):');
  assert.equal(await text('guOut'), before);
  assert.equal(env.rail.requests('POST /api/sld/:name/invoke').length, calls);

  const used = await leaves(async () => {
    await page.locator('#guList button:has-text("Use")').nth(1).click();
    await answerDialog(true, '<i>hi</i>');
  }, 'guOut', /^✅|^Use failed/);
  assert.equal(used, '✅ Sum ran on x.call.quorl\noutput: {"reply":"echo: <i>hi</i>"}\ncharged 0.2 NUVUSD to you (the renter), not the owner.');
  const call = env.rail.requests('POST /api/sld/:name/invoke').at(-1);
  assert.equal(call.rawPath, '/api/sld/x.call/invoke');
  assert.match(call.authorization, /^Bearer gk_/);
  assert.deepEqual(call.body, { capability: 'sum', input: { message: '<i>hi</i>' } });

  // a refused call shows the error and its detail
  env.rail.state.rented[addr][0].features = env.rail.state.rented[addr][0].features.filter((f) => f.id !== 't');
  assert.equal(await leaves(async () => {
    await page.locator('#guList button:has-text("Use")').nth(2).click();
    await answerDialog(true);
  }, 'guOut', /^Use failed/), 'Use failed: no_such_feature — t');

  // a refused unlock
  env.rail.state.rented[addr][1].until = Date.now() - 1;
  assert.match(await leaves(() => page.locator('#guList > div').nth(1).locator('button').click(), 'guOut', /^Unlock failed|^🔓/), /^Unlock failed: not_renting$/);

  // a lock drops the guest keys and the list that used them: the chip must be unlocked again
  await s.unlock('money', PW);
  await show('market');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('guList').children.length, document.getElementById('guOut').textContent]), [0, '']);
  await s.textAfter(() => page.click('#guLoad'), 'guList', /🔑 Unlock/);
  assert.equal(await page.locator('#guList button:has-text("Use")').count(), 0);

  // a guest key that arrives after the lock is dropped and shows nothing
  env.rail.fail('POST /api/chiprent/guest-key', 'hold');
  const activity = await page.evaluateHandle(watchActivity, []);
  await page.locator('#guList > div').first().locator('button').click();
  await until(() => env.rail.heldCount() === 1, 'the guest-key request held');
  await s.unlock('money', PW);
  await show('market');
  env.rail.releaseHeld();
  await until(() => env.rail.requests('POST /api/chiprent/guest-key').at(-1).reply, 'the held answer');
  await page.waitForFunction((a) => a.open === 0, activity);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('guList').children.length, document.getElementById('guOut').textContent]), [0, '']);
  await s.textAfter(() => page.click('#guLoad'), 'guList', /🔑 Unlock/);
  assert.equal(await page.locator('#guList button:has-text("Use")').count(), 0);
});

test('spending policy: check, stake with the signed leash, unstake', async () => {
  await show('workflow');
  await page.fill('#stkName', '  WalletDemo.quorl ');
  await leaves(() => page.click('#stkCheck'), 'stkStatus', /not staked/);
  assert.equal(await text('stkStatus'), 'walletdemo.quorl is not staked — its key spends freely within its credits (manual mode).');
  assert.equal(await page.locator('#stkForm').isVisible(), true);
  assert.equal(await page.locator('#stkUnstake').isVisible(), false);

  await page.uncheck('#stkCards');
  await page.uncheck('#stkCaps');
  assert.equal(await leaves(() => page.click('#stkStake'), 'stkOut', /[^]/), 'Tick at least one allowed action.');

  await page.check('#stkCaps');
  await page.fill('#stkCap', '2.5');
  await page.fill('#stkDays', '7.9');
  const t0 = Date.now();
  const out = await leaves(() => page.click('#stkStake'), 'stkOut', /^✅|^Failed/);
  assert.equal(out, '✅ Staked. The agent may now act alone — inside the leash. Unstake any time to stop everything.');
  const ch = env.rail.requests('POST /api/policy/challenge').at(-1).body;
  const act = env.rail.requests('POST /api/policy/stake').at(-1).body;
  assert.deepEqual(Object.keys(ch), ['name', 'action', 'policy']);
  assert.deepEqual(Object.keys(ch.policy), ['dailyCapNuv', 'classes', 'expiresAt']);
  assert.deepEqual(ch.policy, act.policy);
  assert.equal(ch.policy.dailyCapNuv, 3);
  assert.deepEqual(ch.policy.classes, ['capabilities']);
  assert.ok(Math.abs(ch.policy.expiresAt - (t0 + 7 * 86400000)) < 60000);
  assert.equal(env.rail.state.policies.walletdemo.signer, wallet.address);

  await waitText('stkStatus', /STAKED/);
  assert.equal(await page.locator('#stkStatus b').textContent(), 'walletdemo.quorl is STAKED');
  assert.match(await text('stkStatus'), /^🟢 walletdemo\.quorl is STAKED — cap 3\/day \(capabilities\), spent today 0, remaining 3, expires .+\.$/);
  assert.equal(await page.locator('#stkUnstake').isVisible(), true);

  // rail values holding markup stay text
  env.rail.state.policies.walletdemo.policy.classes = ['<img src=x onerror=alert(1)>'];
  await leaves(() => page.click('#stkCheck'), 'stkStatus', /<img/);
  assert.equal(await page.locator('#stkStatus img').count(), 0);

  assert.equal(await leaves(() => page.click('#stkUnstake'), 'stkOut', /^✅ Unstaked|^Failed/), '✅ Unstaked — all autonomous authority for walletdemo.quorl is revoked as of now.');
  for (const k of ['POST /api/policy/challenge', 'POST /api/policy/unstake']) {
    assert.equal('policy' in env.rail.requests(k).at(-1).body, false, k);
  }
  await waitText('stkStatus', /not staked/);
  assert.equal(await page.locator('#stkUnstake').isVisible(), false);

  // staking a name the device does not own is refused by the rail
  await page.fill('#stkName', 'jolt');
  assert.equal(await leaves(() => page.click('#stkStake'), 'stkOut', /^Failed/), 'Failed: not_owner');
});

test('workflow group: refusals, create, view, member error, dissolve', async () => {
  await show('workflow');
  env.rail.state.memberOwners['walletdemo.vesk'] = wallet.address;
  const cases = [
    [{ grpId: ' !! ' }, 'Name the process first.'],
    [{ grpId: 'My Desk!', grpMembers: 'walletdemo' }, 'A process needs at least two chips (one chip is just a policy).'],
  ];
  for (const [fields, want] of cases) {
    for (const [id, v] of Object.entries(fields)) await page.fill('#' + id, v);
    assert.equal(await leaves(() => page.click('#grpCreate'), 'grpOut', /[^]/), want);
  }
  await page.fill('#grpMembers', 'walletdemo, WalletDemo.Vesk.quorl');
  await page.fill('#grpCap', '2.5');
  const out = await leaves(() => page.click('#grpCreate'), 'grpOut', /^✅ Process staked[^]*LIVE|^Failed/);
  assert.match(out, /^✅ Process staked — 2 chips now share 3 NUVUSD a day\.\n\n🟢 LIVE process "mydesk"\nchips: walletdemo \+ walletdemo\.vesk\nactions: cards, capabilities\nbudget today: spent 0 of 3 — 3 left\nexpires /);
  assert.equal(env.rail.requests('POST /api/policy/group/challenge').at(-1).body.groupId, 'mydesk');

  await page.fill('#grpId', 'other');
  await page.fill('#grpMembers', 'walletdemo, call');
  assert.equal(await leaves(() => page.click('#grpCreate'), 'grpOut', /^Failed/), 'Failed: walletdemo is already in another process');
  await page.fill('#grpMembers', 'call, jolt');
  assert.equal(await leaves(() => page.click('#grpCreate'), 'grpOut', /^Failed/), 'Failed: you do not own jolt on-chain');

  await page.fill('#grpId', 'mydesk');
  await page.fill('#grpMembers', 'one');
  // the change's result, then the view read after it
  const gone = await leaves(() => page.click('#grpDissolve'), 'grpOut', /^✅ Process dissolved[^]*No process|^Failed/);
  assert.equal(gone, '✅ Process dissolved — each chip falls back to its own policy.\n\nNo process named "mydesk" yet — fill the fields and stake it.');
  assert.equal('group' in env.rail.requests('POST /api/policy/group/dissolve').at(-1).body, false);
});

test('spending identity: link, fund on-chain, credits, card and 3DS', async () => {
  await show('pay');
  await page.fill('#payName', 'nokey');
  assert.equal(await leaves(() => page.click('#payLink'), 'payBal', /no key/), 'no key for "nokey" — claim it in the Device key panel first');
  assert.equal(await page.locator('#payBox').isVisible(), false);

  await page.fill('#payName', ' walletdemo.quorl');
  await leaves(() => page.press('#payName', 'Enter'), 'payBal', /credits/);
  assert.equal(await text('payBal'), 'walletdemo.quorl credits: 0 NUVUSD');
  assert.equal(await page.locator('#payBox').isVisible(), true);
  await waitText('payDesk', /Desk/);
  assert.equal(await text('payDesk'), 'Desk open — 1.05 NUVUSD per $1, single-use, up to $150. The number shows ONCE below; use it, then it dies.');

  await page.fill('#payFundAmt', '0.4');
  assert.equal(await leaves(() => page.click('#payFund'), 'payFundOut', /[^]/), 'Whole NUVUSD amounts, 1 or more.');

  await topUp(40);
  const treasuryBefore = await env.chain.balance(env.chain.treasury);
  await page.fill('#payFundAmt', '29.5');
  const out = await leaves(() => page.click('#payFund'), 'payFundOut', /^✅|failed/);
  assert.match(out, /^✅ Credited 30 NUVUSD — balance 30\.\ntx 0x[0-9a-f]{64}$/);
  assert.equal(await env.chain.balance(env.chain.treasury) - treasuryBefore, ethers.parseUnits('30', 18));
  const topup = env.rail.requests('POST /api/wallet/topup').at(-1);
  assert.equal(topup.authorization, 'Bearer ' + NAME_KEY);
  assert.deepEqual(topup.body, { buyer: wallet.address, txHash: topup.body.txHash, amount: 30 });
  await waitText('payBal', /credits: 30 /);

  // a refused crediting names the hash
  await topUp(2);
  env.rail.fail('POST /api/wallet/topup', 'refuse');
  await page.fill('#payFundAmt', '1');
  const refused = await leaves(() => page.click('#payFund'), 'payFundOut', /crediting failed/);
  assert.match(refused, /^Paid on-chain \(tx 0x[0-9a-f]{64}\) but crediting failed: injected_refusal — the hash is your proof, it can be re-registered\./);

  // card, then 3DS below it; the card is never stored
  await page.fill('#payCardUsd', '10');
  const card = await leaves(() => page.click('#payCard'), 'payCardOut', /SINGLE-USE|not issued/);
  assert.equal(card, ['💳 SINGLE-USE CARD — shown once, never stored. Use it now.', 'number: 4242 4242 4242 4242', 'exp: 12/29', 'cvc: 123',
    'limitUsd: 10', 'single: true', 'cardholder: walletdemo.quorl', 'billing: {"line1":"1 Test Street","city":"Testville"}',
    'charged: 10.5 NUVUSD', 'Works once, for up to $10.'].join('\n'));
  await waitText('payBal', /credits: 19\.5 /);
  await leaves(() => page.click('#pay3ds'), 'payCardOut', /3DS/);
  assert.equal((await text('payCardOut')).split('\n').at(-1), '3DS: {"ok":true,"code":"482913"}');
  const stored = await page.evaluate(() => JSON.stringify(Object.assign({}, window.localStorage)));
  assert.ok(!stored.includes('4242') && !stored.includes(NAME_KEY));

  env.rail.state.cardIssuerDown = true;
  assert.equal(await leaves(() => page.click('#payCard'), 'payCardOut', /not issued/), 'Card not issued: issuer_down (your NUVUSD was refunded)');
  env.rail.state.cardIssuerDown = false;
  await leaves(() => page.click('#pay3ds'), 'payCardOut', /\n3DS/);
});

test("staking a line's pool: refusals, fund, view, withdrawal notice and settle", async () => {
  await show('caps');
  const cases = [
    [{ ssSld: '', ssAmt: '5' }, 'Name the line and the amount.'],
    [{ ssSld: 'call', ssAmt: '0' }, 'Name the line and the amount.'],
    [{ ssSld: 'call', ssAmt: '5', ssAct: '0', ssServe: '0', ssSale: '0.004' }, 'Set at least one rule — a pool with no rules pays nobody.'],
    // a rule below zero pays nobody either, whatever the others say
    [{ ssAct: '-1', ssServe: '0', ssSale: '0' }, 'A rule below zero pays nobody — set each rule to 0 or more.'],
    [{ ssAct: '0', ssServe: '-0.05', ssSale: '0' }, 'A rule below zero pays nobody — set each rule to 0 or more.'],
    [{ ssAct: '1', ssServe: '0.05', ssSale: '-5' }, 'A rule below zero pays nobody — set each rule to 0 or more.'],
  ];
  const signed = signCount();
  for (const [fields, want] of cases) {
    for (const [id, v] of Object.entries(fields)) await page.fill('#' + id, v);
    // the refusal is written once the press has read the signing address
    assert.equal(await s.textAfter(() => page.click('#ssFund'), 'ssOut', want), want);
  }
  assert.equal(signCount(), signed, 'no refused stake was signed');
  assert.equal(env.rail.requests('POST /api/sldstake/fund').length, 0);
  // a whole amount's trailing zeros are not significant: 10^15 is a stake the pool takes, and
  // goes on to the device's balance
  await page.fill('#ssSale', '5');
  await page.fill('#ssAmt', '1000000000000000');
  assert.equal(await leaves(() => page.click('#ssFund'), 'ssOut', /NUVUSD|digits/), 'This device holds less than 1000000000000000 NUVUSD.');
  await page.fill('#ssSld', 'Call.Quorl ');
  assert.equal(await leaves(() => page.click('#ssCheck'), 'ssOut', /pool/), 'No pool on "call" yet — fund one below.');

  await page.fill('#ssAct', '1');
  await page.fill('#ssServe', '0.05');
  await page.fill('#ssSale', '2.5');
  await page.fill('#ssAmt', '12.5');
  await topUp(20);
  const out = await leaves(() => page.click('#ssFund'), 'ssOut', /^🥚|^Could not/);
  assert.match(out, /^🥚 Pool live on call\.quorl — 12\.5 NUVUSD\.\nEvery node under your line now earns by the rules you set\. They can see the pot at any time\.\ntx 0x[0-9a-f]{64}$/);
  const fund = env.rail.requests('POST /api/sldstake/fund').at(-1).body;
  assert.deepEqual(Object.keys(fund), ['sld', 'ownerAddr', 'amountNuv', 'rules', 'txHash']);
  assert.deepEqual(fund.rules, { activationNuv: 1, perServeNuv: 0.05, perSaleBps: 250 });
  assert.equal(fund.amountNuv, 12.5);
  assert.equal(s.commands.filter((c) => c.cmd === 'signer_sign_transaction').at(-1).args.chainId, 137);

  // the paid text with its hash stays above the view
  assert.equal(await leaves(() => page.click('#ssCheck'), 'ssOut', /pool:/), out +
    '\n\n🥚 call pool: 12.5 NUVUSD left of 12.5 staked · 0 paid to 0 nodes\nrules: 1 activation · 0.05/call (cap 20/day) · 2.5% of settled sales');

  // a line the device does not own: the payment went through, the pool is refused
  await page.fill('#ssSld', 'jolt');
  await page.fill('#ssAmt', '1');
  await topUp(1);
  const refused = await leaves(() => page.click('#ssFund'), 'ssOut', /^Could not/);
  assert.match(refused,
    /^Could not stake: this device key does not own that line \(on-chain or as its payout wallet\)\.\n💰 YOUR STAKE WENT THROUGH — tx 0x[0-9a-f]{64}\nKeep that hash; the desk can open the pool from it\.\n⛔ The rail refuses this for good: pressing it again cannot register it\. Correct the form: the press for what the rail takes registers this same payment — it is not paid a second time\.$/);
  const belowPaid = (t) => refused + '\n\n' + t;

  // withdrawal: the notice starts, then settles once it has run out
  await page.fill('#ssSld', 'call');
  const notice = await leaves(() => page.click('#ssWithdraw'), 'ssOut', /Notice|Could not withdraw/);
  assert.ok(notice.startsWith(belowPaid('⏳ Notice')), notice);
  assert.match(notice.slice(refused.length + 2), /^⏳ Notice running — the unspent pool settles back to you after .+\.\nA top-up cancels the notice if you change your mind\.$/);
  assert.match(await leaves(() => page.click('#ssCheck'), 'ssOut', /⏳/), /\n⏳ withdrawal notice running — settles after .+$/);
  env.rail.state.stakeNoticeMs = 0;
  assert.equal(await leaves(() => page.click('#ssWithdraw'), 'ssOut', /Withdrawn|Could not withdraw/), belowPaid('✅ Withdrawn: 12.5 NUVUSD returns to ' + wallet.address.slice(0, 6) + '…' + wallet.address.slice(-4) + ' (treasury sends it).'));
  assert.equal(await leaves(() => page.click('#ssWithdraw'), 'ssOut', /Could not withdraw/), belowPaid('Could not withdraw: no_pool'));
  env.rail.state.stakeNoticeMs = 72 * 3600000;
});

// A text a later answer of its view replaces: [what, arrange (gives its undo), the press that
// leaves the text (action, element, text), the press whose answer replaces it (action, element,
// text), the element that must then be empty].
const OUTLIVED = [
  ['the sale count beside the rent listing', (st) => {
    const offers = st.offers.splice(0);
    const seller = other.toLowerCase();
    st.sales.push({ id: 'sale-o1', sub: 'one', parent: 'call', priceNuvusd: 3, sellerAddr: seller },
      { id: 'sale-o2', sub: 'two', parent: 'call', priceNuvusd: 4, sellerAddr: seller });
    return () => { st.sales.splice(-2); st.offers.push(...offers); };
  }, [async () => { await show('market'); await page.click('#mktSales'); }, 'mktNote', '2 for sale'],
  [() => page.click('#mktLoad'), 'mktGrid', 'No chips are listed for rent right now.'], 'mktNote'],
  ['the credit of the name linked before', (st) => {
    st.apiKeys.othershop = 'rk_othershop_1';
    return () => { delete st.apiKeys.othershop; };
  }, [async () => {
    await s.dispatcher.value('apikey_store', { name: 'othershop', key: 'rk_othershop_1' });
    await show('pay');
    await page.fill('#payName', 'walletdemo');
    await s.textAfter(() => page.click('#payLink'), 'payBal', /^walletdemo\.quorl credits/);
    await topUp(1);
    await page.fill('#payFundAmt', '1');
    await page.click('#payFund');
  }, 'payFundOut', /^✅ Credited 1 NUVUSD — balance [\d.]+\.\ntx 0x[0-9a-f]{64}$/s],
  [async () => { await page.fill('#payName', 'othershop'); await page.click('#payLink'); }, 'payBal', 'othershop.quorl credits: 0 NUVUSD'], 'payFundOut'],
  ['the failure of a refused catalogue load', (st) => {
    st.corvCatalog = [{ ref: 'walletdemo#echo', priceNuvusd: 0.5 }];
    return () => { st.corvCatalog = []; };
  }, [async () => {
    await show('caps');
    env.rail.answer('GET /api/corvchip/catalog', { error: 'rate_limited' });
    await page.click('#vrkCatalog');
  }, 'vrkOut', 'Could not load: rate_limited'],
  [() => page.click('#vrkCatalog'), 'vrkPick', 'walletdemo#echo · costs 0.5'], 'vrkOut'],
];

for (const [what, arrange, [make, madeIn, made], [replace, replacedIn, replaced], empty] of OUTLIVED) {
  test('a text that outlived its answer: ' + what + ' goes once a later answer is shown', async () => {
    const undo = arrange(env.rail.state);
    try {
      await leaves(make, madeIn, made instanceof RegExp ? made : new RegExp('^' + made.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$'));
      await s.textAfter(replace, replacedIn, replaced, { timeout: 30000 });
      assert.equal(await text(empty), '');
    } finally {
      undo();
    }
  });
}
