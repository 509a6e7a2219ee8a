// The wallet against a real keyring daemon that is locked, and one that ends and starts again
// under it (run by tests/stages/20-secret-service.sh): a bus of the test's own (no service is
// started on demand on it) and gnome-keyring in a throwaway home, its login keyring made and
// unlocked with a throwaway password; one dispatcher process lives through every change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import readline from 'node:readline';
import { ended, keyringDispatcher, privateKeyring } from './private-keyring.mjs';

const PW = 'password-1';

let keyring;
let wallet;

test.before(async () => {
  keyring = await privateKeyring();
  wallet = keyringDispatcher(keyring);
  const made = await wallet.call('account_create', { name: 'keep', password: PW });
  assert.ok(made.ok && made.ok.address, JSON.stringify(made));
});

test.after(async () => {
  if (wallet) { wallet.child.stdin.end(); await ended(wallet.child); }
  if (keyring) await keyring.close();
});

const readable = { store: 'readable', store_error: null };

test('a locked keyring is told as locked, not as a store without accounts', { timeout: 120000 }, async () => {
  const before = await wallet.call('wallet_state');
  assert.deepEqual(before.ok.accounts, ['keep']);
  keyring.lock();
  const state = await wallet.call('wallet_state');
  assert.deepEqual(state, { ok: { accounts: [], unlocked: null, address: null, legacy_key_present: false, legacy_key_locked: false,
    store: 'locked', store_error: 'no access to the Secret Service: the keyring holding the entry is locked' } });
});

// The daemon starting anew with the password also unlocks the keyring the test before locked.
test('a keyring daemon that ends and starts again is reached again by the running wallet', { timeout: 120000 }, async () => {
  await keyring.stop();
  await keyring.start();
  const state = await wallet.call('wallet_state');
  assert.deepEqual(state, { ok: { accounts: ['keep'], unlocked: null, address: null, legacy_key_present: false, legacy_key_locked: false, ...readable } });
  assert.ok((await wallet.call('account_unlock', { name: 'keep', password: PW })).ok, 'the record reads too');
  const made = await wallet.call('account_create', { name: 'after', password: PW });
  assert.ok(made.ok && made.ok.address, JSON.stringify(made));
  assert.deepEqual((await wallet.call('wallet_state')).ok.accounts, ['keep', 'after']);
});

// Each call runs on a main context and leaves proxies behind it: hundreds of them leave no file
// (a main context's wakeup) open and, under the sanitizer build, nothing leaked at the end.
test('hundreds of reads and writes leave the dispatcher\'s open files as they were, and it ends cleanly', { timeout: 300000 }, async () => {
  const own = keyringDispatcher(keyring, { ...keyring.env, ASAN_OPTIONS: 'detect_leaks=1' });
  let stderr = '';
  own.child.stderr.on('data', (d) => { stderr += d; });
  const openFiles = () => fs.readdirSync(`/proc/${own.child.pid}/fd`).length;
  const round = async (n) => {
    assert.deepEqual((await own.call('wallet_state')).ok.accounts, ['keep', 'after']);
    assert.ok((await own.call('account_unlock', { name: 'keep', password: PW })).ok);
    assert.deepEqual(await own.call('apikey_store', { name: 'rounds', key: 'key ' + n }), { ok: null });
  };
  await round(0);
  const before = openFiles();
  for (let n = 1; n <= 100; n++) await round(n);
  assert.equal(openFiles(), before, 'open files after 300 calls');
  own.child.stdin.end();
  assert.deepEqual(await ended(own.child), { code: 0, signal: null }, stderr);
  assert.doesNotMatch(stderr, /LeakSanitizer|CRITICAL/);
});

// The daemon killed while a call waits on its answer (the daemon stopped, the call seen on the
// bus): the call is asked again of the name's next owner (none yet), never answered as
// cancelled. Each try races the bus's news of the owner gone against the call's own failure.
test('a call in flight when the keyring daemon is killed is asked again, and the daemon started again is reached', { timeout: 300000 }, async () => {
  const monitor = spawn('dbus-monitor', ['--session'], { env: keyring.env, stdio: ['ignore', 'pipe', 'ignore'] });
  const lines = readline.createInterface({ input: monitor.stdout });
  await new Promise((resolve) => lines.once('line', resolve));
  try {
    for (let n = 0; n < 6; n++) {
      const owner = keyring.busCall('--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.GetConnectionUnixProcessID', 'string:org.freedesktop.secrets');
      const pid = Number(/uint32 (\d+)/.exec(owner.stdout)[1]);
      process.kill(pid, 'SIGSTOP');
      const sent = new Promise((resolve) => lines.on('line', function seen(l) {
        if (/member=SearchItems/.test(l)) { lines.off('line', seen); resolve(); }
      }));
      const state = wallet.call('wallet_state');
      await sent;
      process.kill(pid, 'SIGKILL');
      const { store, store_error: error } = (await state).ok;
      assert.deepEqual({ store, error }, { store: 'unavailable',
        error: 'no access to the Secret Service: The name org.freedesktop.secrets was not provided by any .service files' }, 'try ' + n);
      await keyring.start();
      assert.deepEqual((await wallet.call('wallet_state')).ok.accounts, ['keep', 'after'], 'try ' + n);
    }
  } finally {
    monitor.kill('SIGTERM');
    await ended(monitor);
  }
});
