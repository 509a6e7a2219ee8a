// The overview, Find, the setup checklist, and the rail conventions (configuration, encoding,
// refusals, the challenge exchange) in Chromium against the fake rail and the local node.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession, textIs } from '../harness/browser.mjs';
import { until } from '../harness/until.mjs';

let env;
let s;
let wallet;

before(async () => {
  env = await setupEnv();
  wallet = ethers.Wallet.createRandom();
  const st = env.rail.state;
  const tba = ethers.Wallet.createRandom().address;
  st.domains[wallet.address.toLowerCase()] = [
    { name: 'dubai', tokenId: '123456789012345', tba },
    { name: 'jolt', tokenId: '7' },
  ];
  st.resolve.dubai = { exists: true, target: 'https://dubai.example/' };
  st.resolve.jolt = { exists: true, owner: wallet.address };
  st.resolve.bare = { exists: true };
  st.capabilities.dubai = { capabilities: [{ id: 'sms', description: 'send an SMS', priceNuvusd: 2, hasEndpoint: true }] };
  st.capabilities.jolt = { results: [{ capability: 'quote', description: 'a price quote', callable: false }, { id: 'plain' }] };
  st.find.push({ match: 'sms', results: [{ sld: 'vesk.quorl', capability: 'sms', description: 'texts a customer', priceNuvusd: 3, callable: true }] });
  await env.chain.mint(wallet.address, ethers.parseUnits('1234.567', 18));
  s = await openSession(env);
  await s.signIn('biz', wallet.privateKey, 'biz password 1');
});
after(async () => { if (s) await s.close(); if (env) await env.close(); });

test('after an unlock: the balance from the chain and the names held', async () => {
  const { page } = s;
  await page.waitForFunction(() => document.getElementById('bal').textContent === '1234.56');
  assert.equal(await page.locator('#hdrBal').textContent(), '1234.56');
  await page.waitForFunction(() => document.getElementById('namesCount').textContent === '2 owned');
  const cards = await page.locator('#names > button').allInnerTexts();
  const tba = env.rail.state.domains[wallet.address.toLowerCase()][0].tba;
  assert.deepEqual(cards.map((c) => c.split('\n')), [
    ['dubai', '#123456…2345  · TBA ' + tba.slice(0, 6) + '…' + tba.slice(-4)],
    ['jolt', '#7…7'],
  ]);
  assert.equal(await page.locator('#btnWallet').textContent(), 'Use device key');
  // a name card opens the name in Find
  await page.locator('#names > button').nth(1).click();
  await page.waitForFunction(() => document.getElementById('findOut').textContent.includes('jolt.quorl'));
  assert.equal(await page.inputValue('#q'), 'jolt');
});

test('under a German locale amounts keep the one format the confirmation of a send uses', async () => {
  const de = await openSession(env, { locale: 'de-DE' });
  try {
    const { page } = de;
    assert.equal(await page.evaluate(() => (72.5).toLocaleString()), '72,5');
    await de.signIn('de', wallet.privateKey, 'de password 1');
    await textIs(page, 'bal', '1234.56');
    assert.equal(await page.locator('#hdrBal').textContent(), '1234.56');
    await textIs(page, 'namesCount', '2 owned');
    await de.show('pay');
    await page.fill('#srTo', ethers.Wallet.createRandom().address);
    await page.fill('#srAmt', '1.5');
    await page.click('#srSend');
    await page.waitForSelector('#dlg');
    assert.match(await page.locator('#dlgText').textContent(), /^Send 1\.5 NUVUSD to 0x/);
    await page.click('#dlgCancel');
  } finally {
    await de.close();
  }
});

test('"Use device key" off the Overview tells there what it loaded', async () => {
  const { page } = s;
  await page.fill('#addr', '');
  await s.show('settings');
  await page.click('#btnWallet');
  await page.waitForSelector('#dlg');
  assert.equal(await page.locator('#dlgText').textContent(), 'The device key\'s address ' + wallet.address.slice(0, 6) + '…' +
    wallet.address.slice(-4) + ' is shown: it holds 1234.56 NUVUSD. Its names are on the Overview.');
  await page.click('#dlgOk');
  await page.waitForSelector('#dlg', { state: 'detached' });
  assert.equal(await page.inputValue('#addr'), wallet.address);
  await s.show('home');
});

test('addresses: an invalid one is refused with a notice, a lower-case one loads', async () => {
  const { page } = s;
  const bad = wallet.address.slice(0, 2) + wallet.address.slice(2).split('').map((c, i) => (i === 5 && /[a-f]/i.test(c) ? (c === c.toLowerCase() ? c.toUpperCase() : c.toLowerCase()) : c)).join('');
  const mixedWrong = ethers.isAddress(bad) ? '0x52908400098527886E0F7030069857D2E4169Ee7' : bad;
  const cases = [
    [mixedWrong, { notice: 'That is not a valid 0x address.', bal: '—' }],
    ['not an address', { notice: 'That is not a valid 0x address.', bal: '—' }],
    [wallet.address.toLowerCase(), { bal: '1234.56' }],
    [ethers.Wallet.createRandom().address, { bal: '0', names: 'No .quorl names in this wallet yet.', count: '' }],
  ];
  for (const [a, want] of cases) {
    await page.fill('#addr', a);
    if (want.notice) {
      await page.click('#btnLoad');
      await page.waitForSelector('#dlg');
      assert.equal(await page.locator('#dlgText').textContent(), want.notice);
      await page.click('#dlgOk');
      assert.equal(await page.locator('#bal').textContent(), want.bal);
      continue;
    }
    await s.textAfter(() => page.click('#btnLoad'), 'bal', want.bal);
    if (want.names) {
      await page.waitForFunction((t) => document.getElementById('names').textContent === t, want.names);
      assert.equal(await page.locator('#namesCount').textContent(), want.count);
    }
  }
  // the load it starts ends before the next test loads again
  await s.textAfter(() => page.click('#btnWallet'), 'namesCount', '2 owned');
  assert.equal(await page.inputValue('#addr'), wallet.address);
});

// A load after one that showed another address's names: [what, the address typed, arrange,
// what the load leaves (the press, the element and text it waits for), the names' text]. Neither
// the count nor a card of the address before stays.
const NEXT_LOADS = [
  ['a new address whose names read fails', () => ethers.Wallet.createRandom().address,
    () => env.rail.fail('GET /api/domains/:address', 'refuse', Infinity),
    async (page) => { await s.textAfter(() => page.click('#btnLoad'), 'names', /^Could not load names: /); },
    'Could not load names: injected_refusal'],
  ['an invalid address', () => 'not an address', () => {}, async (page) => {
    await page.click('#btnLoad');
    await page.waitForSelector('#dlg');
    await page.click('#dlgOk');
  }, 'Load an address to see the names it owns.'],
];

for (const [what, typed, arrange, load, names] of NEXT_LOADS) {
  test('the overview after another address\'s names: ' + what + ' leaves none of its count and cards', async () => {
    const { page } = s;
    await page.fill('#addr', wallet.address);
    await s.textAfter(() => page.click('#btnLoad'), 'namesCount', '2 owned');
    // a refusal stands until the test ends: a read before the load's own may meet it first
    arrange();
    try {
      await page.fill('#addr', typed());
      await load(page);
      assert.deepEqual([await page.locator('#namesCount').textContent(), await page.locator('#names').textContent(),
        await page.locator('#names > button').count()], ['', names, 0]);
    } finally {
      env.rail.clearFailures();
    }
  });
}

test('Find: names, bare words and needs', async () => {
  const { page } = s;
  const cases = [
    ['Dubai.QUORL', ['dubai.quorl', '→ https://dubai.example/', 'Open ↗', 'what it exposes', 'sms', 'send an SMS', '2 NUVUSD', 'callable', 'View']],
    ['jolt', ['jolt.quorl', '→ owner ' + wallet.address.slice(0, 6) + '…' + wallet.address.slice(-4), 'quote', 'a price quote', '—', 'listed', 'plain']],
    ['bare', ['bare.quorl', 'resolved on the QUORL rail']],
    ['zzz', ['“zzz.quorl” isn\'t registered, and no capability matched — try other words']],
    ['send an SMS to a customer', ['who can do this', 'vesk.quorl · sms', 'texts a customer', '3 NUVUSD', 'callable']],
    ['nothing matches this', ['no capability matched — try other words']],
  ];
  for (const [q, parts] of cases) {
    await page.fill('#q', q);
    const text = await s.textAfter(() => page.press('#q', 'Enter'), 'findOut', new RegExp(parts[0].replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
    for (const p of parts) assert.ok(text.includes(p), q + ': ' + p + ' in ' + text);
  }
  // "plain" has no price and no word on callability
  await page.fill('#q', 'jolt.quorl');
  await s.textAfter(() => page.click('#btnFind'), 'findOut', /plain/);
  const plainRow = await page.locator('#findOut .glass', { hasText: 'plain' }).innerText();
  assert.ok(plainRow.includes('—') && !plainRow.includes('callable') && !plainRow.includes('listed'), plainRow);
  // a need row's View opens its line
  await page.fill('#q', 'sms please');
  await s.textAfter(() => page.click('#btnFind'), 'findOut', /View/);
  await page.locator('#findOut button', { hasText: 'View' }).first().click();
  await page.waitForFunction(() => document.getElementById('q').value === 'vesk.quorl');
  // empty text empties the results
  await page.fill('#q', '   ');
  await page.click('#btnFind');
  assert.equal(await page.locator('#findOut').textContent(), '');
  // a failed search
  env.rail.fail('GET /api/sld/find', 'notjson');
  await page.fill('#q', 'two words');
  await s.textAfter(() => page.click('#btnFind'), 'findOut', /^Search failed: /);
});

test('names and texts reach the rail percent-encoded', async () => {
  const { page } = s;
  const n = env.rail.log.length;
  await page.fill('#q', 'my shop#1 & more');
  await s.textAfter(() => page.click('#btnFind'), 'findOut', /no capability matched/);
  // a typed name with a space and a "#" opens as that name
  await page.fill('#q', 'a b#c.quorl');
  await s.textAfter(() => page.click('#btnFind'), 'findOut', /a b#c\.quorl/);
  const raw = env.rail.log.slice(n).map((e) => e.rawPath + (e.query.need !== undefined ? '?' + new URLSearchParams(e.query) : ''));
  const find = env.rail.log.slice(n).find((e) => e.route === 'GET /api/sld/find');
  assert.equal(find.query.need, 'my shop#1 & more');
  assert.equal(find.query.limit, '10');
  assert.ok(raw.includes('/api/resolve/a%20b%23c'), raw.join(' '));
  assert.ok(raw.includes('/api/sld/a%20b%23c/capabilities'), raw.join(' '));
});

test('the setup checklist follows the machines list', async () => {
  const { page } = s;
  await s.textAfter(() => s.show('home'), 'suList', /Link an email to this machine/);
  assert.equal(await page.locator('#suList > div').count(), 3);
  let rows = await page.locator('#suList > div').allInnerTexts();
  assert.match(rows[0], /^✅\nAccount unlocked\nThis machine signs as 0x[0-9a-fA-F]{4}…[0-9a-fA-F]{4}\nAccount & backup$/);
  assert.equal(rows[1], '⬜\nRegister this machine\nthe signature is the registration — no account, no password\nRegister');
  assert.equal(rows[2], '⬜\nLink an email to this machine\nwithout it, a business on this machine has no inbox\nLink');
  const listReq = env.rail.requests('GET /api/machine/list').at(-1);
  assert.equal(listReq.query.address, wallet.address);

  // this installation's id, as the page keeps it
  await page.evaluate(() => localStorage.setItem('kvd.machine', 'ab12'));
  env.rail.state.machines[wallet.address.toLowerCase()] = [{ label: '', machineId: 'kvd-ab12', emailTagged: true }];
  await s.textAfter(() => page.click('#suRefresh'), 'suList', /registered as/);
  rows = await page.locator('#suList > div').allInnerTexts();
  assert.equal(rows[1], '✅\nRegister this machine\nregistered as "kvd-ab12"\nChange');
  assert.equal(rows[2], '✅\nLink an email to this machine\nmail for businesses held here has somewhere to go\nChange');

  // a row's button opens its page
  await page.locator('#suList button', { hasText: 'Change' }).first().click();
  assert.equal(await page.locator('#pageTitle').textContent(), 'Account & backup');

  // a failed machines read leaves rows 2 and 3 unknown, with the reason
  env.rail.fail('GET /api/machine/list', 'notjson');
  await s.textAfter(() => s.show('home'), 'suList', /Register this machine/);
  rows = await page.locator('#suList > div').allInnerTexts();
  assert.ok(rows[1].startsWith('?\nRegister this machine\n') && rows[2].startsWith('?\nLink an email'), rows.join(' | '));
  assert.ok(/answered with a page, not its own reply \(HTTP 200\) — try again/.test(rows[1]), rows[1]);
  delete env.rail.state.machines[wallet.address.toLowerCase()];
});

test('the challenge exchange signs the message as received; nonces work once', async () => {
  const { page } = s;
  // the exchange of the machine registration: its reply when it is done, else the failure text
  await s.show('settings');
  const exchange = async (label) => {
    await page.fill('#mcLabel', label);
    const out = await s.textAfter(() => page.click('#mcRegister'), 'mcOut', /^(✅|Could not register: )/);
    if (!out.startsWith('✅')) return { err: out.slice('Could not register: '.length) };
    const r = env.rail.requests('POST /api/machine/register').at(-1).reply;
    return { ok: r.ok, signer: r.signer };
  };
  const ok = await exchange('front desk <1>');
  assert.deepEqual(ok, { ok: true, signer: wallet.address });
  const reg = env.rail.requests('POST /api/machine/register').at(-1);
  const ch = env.rail.requests('POST /api/machine/challenge').at(-1);
  assert.equal(ethers.verifyMessage(ch.reply.message, reg.body.signature), wallet.address);
  assert.equal(reg.body.nonce, ch.reply.nonce);
  assert.equal(reg.contentType, 'application/json');

  // the same nonce and signature again: refused by the rail
  const replay = await fetch(env.rail.url + '/api/machine/register', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(reg.body) }).then((r) => r.json());
  assert.equal(replay.error, 'unknown_or_used_nonce');

  const cases = [
    ['challenge refused', () => env.rail.fail('POST /api/machine/challenge', 'refuse'), { err: 'injected_refusal' }],
    ['empty challenge', () => env.rail.fail('POST /api/machine/challenge', 'empty'), { err: 'challenge_failed' }],
    ['action refused', () => env.rail.fail('POST /api/machine/register', 'refuse'), { err: 'injected_refusal' }],
    ['action empty', () => env.rail.fail('POST /api/machine/register', 'empty'), { err: 'register_failed' }],
    ['action HTTP 500 with ok', () => env.rail.fail('POST /api/machine/register', 'http500ok'), { ok: true, signer: wallet.address }],
  ];
  for (const [name, arm, want] of cases) {
    env.rail.clearFailures();
    arm();
    assert.deepEqual(await exchange('x'), want, name);
  }
  const notJson = (env.rail.clearFailures(), env.rail.fail('POST /api/machine/register', 'notjson'), await exchange('x'));
  assert.match(notJson.err, /^127\.0\.0\.1:\d+ answered with a page, not its own reply \(HTTP 200\) — try again in a moment$/);

  // a locked wallet fails at the signing step, after the challenge was asked
  env.rail.clearFailures();
  await s.dispatcher.value('account_lock');
  const n = env.rail.requests('POST /api/machine/challenge').length;
  assert.deepEqual(await exchange('x'), { err: 'wallet is locked' });
  assert.equal(env.rail.requests('POST /api/machine/challenge').length, n + 1);
  await s.dispatcher.value('account_unlock', { name: 'biz', password: 'biz password 1' });
  await s.show('home');
});

test('configuration: an unreadable reply is read again, a JSON one stays', async () => {
  env.rail.fail('GET /api/config', 'notjson');
  const configReads = () => env.rail.requests('GET /api/config').length;
  const before = configReads();
  const s2 = await openSession(env);
  try {
    const page = s2.page;
    await page.waitForSelector('#gWelcome:not(.hidden)');
    // the start-up's read took the injected failure
    await until(() => configReads() === before + 1, 'the start-up read');
    // restoring an account loads its address, which reads the configuration again
    const w = ethers.Wallet.createRandom();
    await page.click('#gToImport');
    await page.fill('#iPhrase', w.privateKey);
    await page.fill('#iPw', 'config password 1');
    await s2.textAfter(() => page.click('#iGo'), 'bal', '0');
    assert.ok(configReads() >= before + 2);
    await page.waitForFunction(() => document.getElementById('buyBal').textContent.startsWith('This device holds: '));
    // once read, it stays: another load reads the balance without it
    const read = configReads();
    await page.fill('#addr', wallet.address);
    await s2.textAfter(() => page.click('#btnLoad'), 'bal', '1234.56');
    assert.equal(configReads(), read);
  } finally {
    await s2.close();
  }
  // a configuration naming no chain node: chain reads fail with that text
  const saved = env.rail.state.config;
  env.rail.state.config = { chainId: 137, nuvusd: saved.nuvusd };
  const s3 = await openSession(env);
  try {
    await s3.signIn('nochain', ethers.Wallet.createRandom().privateKey, 'config password 2');
    // the document the sign-in reloaded reads the balances at its start-up
    await s3.page.waitForFunction(() => document.getElementById('buyBal').textContent.startsWith('Balance check failed: '));
    assert.equal(await s3.page.locator('#buyBal').textContent(), 'Balance check failed: the rail configuration names no chain node (rpcUrl)');
  } finally {
    env.rail.state.config = saved;
    await s3.close();
  }
});
