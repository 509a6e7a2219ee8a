// The dispatch harness as the page tests use it: JSON lines in, JSON lines out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

const harness = process.env.CORVANE_DISPATCH;

function run(requests, args = []) {
  const input = requests.map((r) => (typeof r === 'string' ? r : JSON.stringify(r))).join('\n') + '\n';
  const out = spawnSync(harness, args, { input, encoding: 'utf8' });
  return { status: out.status, stderr: out.stderr, lines: out.stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l)) };
}

const key46 = '0x' + '46'.repeat(32);
const addr46 = '0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F';

test('declined names answer as the window shell would', () => {
  const { status, lines } = run([{ cmd: 'Wallet_state' }, { cmd: 'wallet_state ', args: {} }, { cmd: 'plugin:event|listen' }]);
  assert.equal(status, 0);
  assert.deepEqual(lines, [
    { err: 'Command Wallet_state not found' },
    { err: 'Command wallet_state  not found' },
    { err: 'Command plugin:event|listen not found' },
  ]);
});

test('state lives for the process, seeds are laid down first', () => {
  const { status, lines } = run(
    [
      { cmd: 'wallet_state' },
      { cmd: 'account_migrate', args: { name: 'old', password: 'password-1' } },
      { cmd: 'account_unlock', args: { name: 'old', password: 'password-1' } },
      { cmd: 'signer_sign_transaction', id: 'tx', args: { nonce: 9, gasPrice: '20000000000', gasLimit: 21000,
        to: '0x' + '35'.repeat(20), value: '1000000000000000000', data: '', chainId: 1 } },
      { cmd: 'wallet_state' },
    ],
    ['--store', 'memory', '--seed', `owner-signer=${key46}`, '--seed', 'apikey-rail=a=b'],
  );
  assert.equal(status, 0);
  const readable = { store: 'readable', store_error: null };
  assert.deepEqual(lines[0], { ok: { accounts: [], unlocked: null, address: null, legacy_key_present: true, legacy_key_locked: false, ...readable } });
  assert.deepEqual(lines[1], { ok: addr46 });
  assert.deepEqual(lines[2], { ok: addr46 });
  assert.equal(lines[3].id, 'tx');
  assert.match(lines[3].ok, /^0xf86c0985.*6d83$/);
  // the older key is gone once its account is listed and unlocked
  assert.deepEqual(lines[4], { ok: { accounts: ['old'], unlocked: 'old', address: addr46, legacy_key_present: false, legacy_key_locked: false, ...readable } });
});

test('a seed value may itself hold "="', () => {
  const { lines } = run([{ cmd: 'apikey_get', args: { name: 'rail' } }], ['--seed', 'apikey-rail=a=b']);
  assert.deepEqual(lines, [{ ok: 'a=b' }]);
});

test('slack_call answers after the synchronous commands and before exit', () => {
  const { status, lines } = run([
    { cmd: 'slack_call', id: 1, args: { method: 'bad/method', token: 't', body: '' } },
    { cmd: 'signer_status', id: 2 },
  ]);
  assert.equal(status, 0);
  assert.equal(lines.length, 2);
  const byId = Object.fromEntries(lines.map((l) => [l.id, l]));
  assert.deepEqual(byId[1], { err: 'bad_method', id: 1 });
  assert.deepEqual(byId[2], { ok: { exists: false, address: null }, id: 2 });
});

test('bad requests and options', () => {
  assert.deepEqual(run(['not json', '{"args":{}}']).lines, [
    { err: 'harness: a request is {"cmd":NAME,"args":VALUE}' },
    { err: 'harness: a request is {"cmd":NAME,"args":VALUE}' },
  ]);
  assert.equal(run([], ['--store', 'paper']).status, 2);
  assert.equal(run([], ['--seed', 'no-equals-sign']).status, 2);
  assert.equal(run([], ['--store', 'secret-service', '--fail-write', 'x']).status, 2);
  assert.deepEqual(run([{ cmd: 'apikey_store', args: { name: 'x', key: 'v' } }, { cmd: 'apikey_store', args: { name: 'y', key: 'v' } }],
    ['--fail-write', 'apikey-x']).lines, [{ err: 'credential store failure (memory store: injected fault)' }, { ok: null }]);
});
