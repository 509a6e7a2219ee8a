// The payment ledger's rules: how an entry's state moves on, when it is settled, and which entry
// of a nonce the chain's receipts say ran; entries kept in the page's storage per account.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Wallet, keccak256 } from 'ethers';
import '../harness/node-page.mjs';
import { entryOpen, entrySettled, entryStep, ledgerAdd, ledgerOf, ledgerStep, nonceDecision, nonceFloor, onEntry } from '../../../page/src/core/ledger.js';
import { recordRestore, recordSettled } from '../../../page/src/core/record.js';

function memoryStorage() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => { m.set(k, String(v)); },
    removeItem: (k) => { m.delete(k); },
    key: (i) => [...m.keys()][i] ?? null,
    get length() { return m.size; },
    keys: () => [...m.keys()],
  };
}

test('an entry moves on only by the events of its state', () => {
  const cases = [
    ['signed', 'handed', 'handed'],
    ['signed', 'lost', 'lost'],
    ['signed', 'refused', null],
    ['signed', 'mined', 'mined'],
    ['handed', 'mined', 'mined'],
    ['handed', 'other', 'other'],
    ['handed', 'named', 'handed'],
    ['lost', 'named', 'handed'],
    ['lost', 'other', 'other'],
    // bytes whose send was never answered, handed again by the watch
    ['lost', 'handed', 'handed'],
    ['mined', 'registering', 'registering'],
    ['registering', 'registered', 'registered'],
    // nothing but the chain ends a handed entry, and a decided one stays decided
    ['handed', 'refused', undefined],
    // a send whose answer was lost may have left: a later refusal does not end it
    ['lost', 'refused', undefined],
    ['handed', 'lost', undefined],
    ['mined', 'other', undefined],
    ['other', 'mined', undefined],
    ['mined', 'registered', undefined],
    ['registered', 'registering', undefined],
  ];
  for (const [from, event, want] of cases) assert.equal(entryStep(from, event), want, from + ' + ' + event);
});

test('open and settled entries', () => {
  const cases = [
    [{ state: 'signed' }, true, false],
    [{ state: 'handed' }, true, false],
    [{ state: 'lost' }, true, false],
    [{ state: 'mined', status: 1, reg: { path: '/r' } }, false, false],
    [{ state: 'mined', status: 1, reg: null }, false, true],
    [{ state: 'mined', status: 0, reg: { path: '/r' } }, false, true],
    [{ state: 'other', reg: { path: '/r' } }, false, true],
    [{ state: 'registering', reg: { path: '/r' } }, false, false],
    [{ state: 'registered', reg: { path: '/r' } }, false, true],
  ];
  for (const [e, open, settled] of cases) {
    assert.equal(entryOpen(e), open, JSON.stringify(e));
    assert.equal(entrySettled(e), settled, JSON.stringify(e));
  }
});

test("the chain's receipts at a nonce: the entry with one ran, the others did not go through", () => {
  const a = { hash: '0xa', seq: 1 };
  const b = { hash: '0xb', seq: 2 };
  const twin = { hash: '0xa', seq: 3 };
  const r = (status) => ({ status, blockNumber: 5 });
  const cases = [
    ['the earlier mined after all', [a, b], { '0xa': r(1) }, [['mined', 1], ['other', 'earlier']]],
    ['the later mined', [a, b], { '0xb': r(1) }, [['other', 'later'], ['mined', 1]]],
    ['mined with a failed receipt', [a, b], { '0xb': r(0) }, [['other', 'later'], ['mined', 0]]],
    // the same bytes signed twice: the entry the node took last is the one that ran
    ['one transaction, two entries', [a, twin], { '0xa': r(1) }, [['other', 'later'], ['mined', 1]]],
    ['no receipt of its own', [a, b], {}, [['other', 'outside'], ['other', 'outside']]],
  ];
  for (const [name, entries, receipts, want] of cases) {
    const got = nonceDecision(entries, new Map(entries.map((e) => [e.hash, receipts[e.hash] || null])));
    assert.deepEqual(got.map(([, d]) => (d.state === 'mined' ? ['mined', d.status] : ['other', d.by])), want, name);
  }
});

test('an entry is stored per account at each change and leaves once settled and registered', () => {
  const storage = memoryStorage();
  window.localStorage = storage;
  const told = [];
  onEntry((e, event) => told.push(e.hash + ' ' + event));
  const account = '0xAbC0000000000000000000000000000000000001';
  const stored = () => storage.keys().filter((k) => k.startsWith('corvane.ledger.' + account.toLowerCase() + '.'))
    .map((k) => JSON.parse(storage.getItem(k)).state);
  const e = ledgerAdd({ account, nonce: 4, hash: '0x01', raw: '0x', line: 'mktOut', reg: { path: '/api/x', body: {} } });
  assert.deepEqual(stored(), ['signed']);
  assert.equal(ledgerStep(e, 'handed'), true);
  assert.deepEqual(stored(), ['handed']);
  assert.equal(ledgerStep(e, 'refused'), false, 'a handed entry is not refused');
  ledgerStep(e, 'mined', { status: 1 });
  assert.deepEqual(stored(), ['mined'], 'paid, not yet registered: kept');
  ledgerStep(e, 'registering');
  ledgerStep(e, 'registered');
  assert.deepEqual(stored(), []);
  assert.deepEqual(ledgerOf(account), []);
  assert.deepEqual(storage.keys().filter((k) => k.startsWith('corvane.ledger.')), [], 'an empty ledger leaves no entries stored');
  const gone = ledgerAdd({ account, nonce: 5, hash: '0x02', raw: '0x', line: 'srOut', reg: null });
  ledgerStep(gone, 'refused');
  assert.deepEqual(ledgerOf(account), []);
  assert.deepEqual(told, ['0x01 handed', '0x01 mined', '0x01 registering', '0x01 registered', '0x01 end', '0x02 refused', '0x02 end']);
});

test("the nonce floor a settled entry raised outlives the page: a reload's ledger starts from it", async () => {
  const storage = memoryStorage();
  window.localStorage = storage;
  const account = '0xAbC0000000000000000000000000000000000007';
  assert.equal(nonceFloor(account), 0);
  const e = ledgerAdd({ account, nonce: 7, hash: '0x07', raw: '0x', line: 'mktOut', reg: null });
  ledgerStep(e, 'handed');
  ledgerStep(e, 'mined', { status: 1 });
  assert.equal(nonceFloor(account), 8);
  // the page loaded again: a fresh module over the same storage
  const again = await import('../../../page/src/core/ledger.js?reloaded');
  assert.equal(again.nonceFloor(account.toLowerCase()), 8);
  assert.equal(again.nonceFloor('0xAbC0000000000000000000000000000000000008'), 0, "another account's floor is its own");
  // a floor kept that is no count counts as none
  storage.setItem('corvane.nonce-floor.0xabc0000000000000000000000000000000000009', 'x');
  assert.equal(again.nonceFloor('0xAbC0000000000000000000000000000000000009'), 0);
});

// An entry as stored, its signed bytes its account's own.
async function storedEntry(wallet, nonce, seq, state) {
  const raw = await wallet.signTransaction({ type: 0, nonce, gasPrice: 1n, gasLimit: 100000, to: wallet.address, value: 0, data: '0x', chainId: 137 });
  return { account: wallet.address.toLowerCase(), nonce, hash: keccak256(raw), raw, block: 5, line: 'mktOut', kind: 'lease',
    facts: {}, q: {}, reg: null, state, status: null, seq };
}

test('a ledger an earlier version kept as one list: its entries move to keys of their own, a record that cannot be read stays in the list', async () => {
  const storage = memoryStorage();
  window.localStorage = storage;
  const wallet = new Wallet('0x' + '11'.repeat(32));
  const account = wallet.address.toLowerCase();
  const list = 'corvane.ledger.' + account;
  const entry = await storedEntry(wallet, 3, 4, 'handed');
  const damaged = { ...entry, raw: 12345 };
  storage.setItem(list, JSON.stringify([entry, damaged]));
  const own = `corvane.ledger.${account}.4.${entry.hash}`;
  const read = await import('../../../page/src/core/ledger.js?moved');
  assert.deepEqual(read.ledgerOf(account).map((e) => e.hash), [entry.hash]);
  assert.equal(read.ledgerUnread(account).length, 1);
  assert.deepEqual(JSON.parse(storage.getItem(own)), entry);
  assert.deepEqual(JSON.parse(storage.getItem(list)), [damaged], 'the list keeps what cannot be read, as it was');
  // the list written out before its entries left it (the program ended in between): read once
  storage.setItem(list, JSON.stringify([entry, damaged]));
  const again = await import('../../../page/src/core/ledger.js?moved-again');
  assert.deepEqual(again.ledgerOf(account).map((e) => [e.hash, e.state]), [[entry.hash, 'handed']]);
  // an entry in its own key moved on since: that copy is the one read
  storage.setItem(own, JSON.stringify({ ...entry, state: 'lost' }));
  storage.setItem(list, JSON.stringify([entry]));
  const third = await import('../../../page/src/core/ledger.js?moved-third');
  assert.deepEqual(third.ledgerOf(account).map((e) => [e.hash, e.state]), [[entry.hash, 'lost']]);
  assert.equal(storage.getItem(list), null, 'a list left with nothing unread goes');
});

test("the start puts the record's entries back into local storage and takes out those the record no longer holds", async () => {
  const storage = memoryStorage();
  window.localStorage = storage;
  const wallet = new Wallet('0x' + '22'.repeat(32));
  const account = wallet.address.toLowerCase();
  const kept = await storedEntry(wallet, 1, 1, 'mined');
  const ended = await storedEntry(wallet, 2, 2, 'handed');
  const keyOf = (e) => `corvane.ledger.${account}.${e.seq}.${e.hash}`;
  const record = { [keyOf(kept)]: JSON.stringify({ ...kept, state: 'unregistered' }), 'corvane.other': 'x' };
  storage.setItem(keyOf(kept), JSON.stringify(kept));
  storage.setItem(keyOf(ended), JSON.stringify(ended));
  storage.setItem('corvane.page', 'market');
  const cases = [
    ['a record read', async (cmd) => (cmd === 'record_get' ? record : null),
      { [keyOf(kept)]: record[keyOf(kept)], 'corvane.other': 'x', 'corvane.page': 'market' }],
    ['a record that cannot be read', async () => { throw new Error('the record cannot be read'); }, null],
    // its folder gone or another one: no word on any entry
    ['a record that holds nothing', async (cmd) => (cmd === 'record_get' ? {} : null), null],
  ];
  for (const [what, invoke, want] of cases) {
    const before = Object.fromEntries(storage.keys().map((k) => [k, storage.getItem(k)]));
    window.__KRELL__ = { core: { invoke } };
    try {
      await recordRestore();
    } finally {
      delete window.__KRELL__;
    }
    assert.deepEqual(Object.fromEntries(storage.keys().map((k) => [k, storage.getItem(k)])), want || before, what);
  }
});

// The shell's record as a map, whose puts `refuse(key, value)` may turn away.
function fakeRecord(refuse = () => false) {
  const held = new Map();
  const invoke = async (cmd, args) => {
    if (cmd === 'record_get') return Object.fromEntries(held);
    if (refuse(args.key, args.value)) throw new Error('the record would pass its 2 MiB bound, so nothing was changed');
    if (args.value === '') held.delete(args.key);
    else held.set(args.key, args.value);
    return null;
  };
  return { held, invoke };
}

test('an old list whose entries the record refuses under their own keys stays in the record, and a restart reads them from it', async () => {
  const storage = memoryStorage();
  window.localStorage = storage;
  const wallet = new Wallet('0x' + '33'.repeat(32));
  const account = wallet.address.toLowerCase();
  const list = 'corvane.ledger.' + account;
  const entry = await storedEntry(wallet, 6, 2, 'handed');
  const text = JSON.stringify([entry]);
  storage.setItem(list, text);
  // near its bound, the record takes no new key; the list's put, which shrinks it, it takes
  const record = fakeRecord((k) => k !== list);
  record.held.set(list, text);
  window.__KRELL__ = { core: { invoke: record.invoke } };
  try {
    const read = await import('../../../page/src/core/ledger.js?moved-refused');
    assert.deepEqual(read.ledgerOf(account).map((e) => e.hash), [entry.hash]);
    await recordSettled();
    assert.equal(record.held.get(list), text, 'the record keeps the list while its entries are not held under their own keys');
    // the page killed and started again over the same storage
    await recordRestore();
    const again = await import('../../../page/src/core/ledger.js?moved-refused-again');
    assert.deepEqual(again.ledgerOf(account).map((e) => [e.hash, e.state]), [[entry.hash, 'handed']]);
  } finally {
    delete window.__KRELL__;
  }
});

// A copy of the wallet started over `storage`: its page's start puts the record back, and the
// ledger is a module of its own (`tag` names it).
async function copyOver(storage, tag) {
  window.localStorage = storage;
  await recordRestore();
  return import('../../../page/src/core/ledger.js?' + tag);
}

// Resolves once every put asked of the fake record is answered: it answers at once, so its
// answers are in once the queued callbacks have run.
async function fakeRecordSettled() {
  await new Promise((go) => setImmediate(go));
  await recordSettled();
}

test("two copies of the wallet sharing the record: the lower floor one copy raises leaves the other's higher floor on disk", async () => {
  const record = fakeRecord();
  const wallet = new Wallet('0x' + '44'.repeat(32));
  const account = wallet.address.toLowerCase();
  const [mine, theirs] = [memoryStorage(), memoryStorage()];
  const copy = (storage, name) => copyOver(storage, 'floor-' + name);
  const settle = async (storage, ledger, nonce) => {
    window.localStorage = storage;
    const e = ledger.ledgerAdd(await storedEntry(wallet, nonce, 1, 'signed'));
    ledger.ledgerStep(e, 'handed');
    ledger.ledgerStep(e, 'mined', { status: 1 });
    await fakeRecordSettled();
  };
  window.__KRELL__ = { core: { invoke: record.invoke } };
  try {
    const first = await copy(mine, 'first');
    const second = await copy(theirs, 'second');
    assert.equal(second.nonceFloor(account), 0);
    await settle(mine, first, 7);
    // the other copy's watch decides an earlier nonce only now
    await settle(theirs, second, 3);
    assert.equal(record.held.get('corvane.nonce-floor.' + account), '8');
    const again = await copy(mine, 'first-again');
    assert.equal(again.nonceFloor(account), 8);
  } finally {
    delete window.__KRELL__;
  }
});

test("two copies starting after the list of earlier versions: an entry one moved and settled is not read again from the other's old list", async () => {
  const record = fakeRecord();
  const wallet = new Wallet('0x' + '55'.repeat(32));
  const account = wallet.address.toLowerCase();
  const list = 'corvane.ledger.' + account;
  const entry = await storedEntry(wallet, 2, 3, 'handed');
  const [mine, theirs] = [memoryStorage(), memoryStorage()];
  // both copies kept the list, as the record did
  for (const storage of [mine, theirs]) storage.setItem(list, JSON.stringify([entry]));
  record.held.set(list, JSON.stringify([entry]));
  const copy = (storage, name) => copyOver(storage, 'listed-' + name);
  window.__KRELL__ = { core: { invoke: record.invoke } };
  try {
    const first = await copy(mine, 'first');
    const [e] = first.ledgerOf(account);
    first.ledgerStep(e, 'mined', { status: 1 });
    await fakeRecordSettled();
    assert.deepEqual([...record.held.keys()].filter((k) => k.startsWith('corvane.ledger.') && record.held.get(k) !== '[]'), [], 'settled: nothing of it on disk');
    const second = await copy(theirs, 'second');
    assert.deepEqual(second.ledgerOf(account), []);
  } finally {
    delete window.__KRELL__;
  }
});
