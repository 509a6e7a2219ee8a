// A keyring prompt waited on while the session bus, the prompter or the keyring daemon ends (run by
// tests/stages/20-secret-service.sh): gnome-keyring on a bus of the test's own, its own system
// prompter showing the unlock prompt on a virtual display of the test's own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { ended, keyringDispatcher, privateKeyring } from './private-keyring.mjs';

const PW = 'password-1';
const PROMPTER = '/usr/libexec/gcr-prompter';

// An X server on a display number it picks itself; resolves with the display's name.
async function virtualDisplay() {
  const x = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1024x768x24'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise((resolve, reject) => {
    readline.createInterface({ input: x.stdio[3] }).once('line', (n) => resolve(':' + n.trim()));
    x.once('exit', (code) => reject(new Error('Xvfb ended: ' + code)));
  });
  return { display, async close() { x.kill('SIGTERM'); await ended(x); } };
}

// Every message on the bus, line by line; `seen(re)` resolves at the first line matching it.
async function busMonitor(env) {
  const child = spawn('dbus-monitor', ['--session'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const waits = [];
  const lines = readline.createInterface({ input: child.stdout });
  await new Promise((resolve) => lines.once('line', resolve));
  lines.on('line', (line) => {
    for (const w of [...waits]) if (w.re.test(line)) { waits.splice(waits.indexOf(w), 1); w.resolve(line); }
  });
  return {
    seen: (re) => new Promise((resolve) => waits.push({ re, resolve })),
    async close() { child.kill('SIGTERM'); await ended(child); },
  };
}

// Resolves once `name` has an owner on the keyring's bus.
async function untilNamed(keyring, name) {
  for (;;) {
    const out = keyring.busCall('--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', `string:${name}`);
    if (out.status === 0 && /boolean true/.test(out.stdout)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
}

// 0 when the lock file can be locked at once, 1 while another process holds it.
const lockHeld = (file) => spawnSync('flock', ['--nonblock', '--conflict-exit-code', '1', file, 'true']).status;

const lockFile = (keyring) => path.join(keyring.env.HOME, 'home/.local/share/corvane-wallet/accounts.lock');
const CANNOT_ADD = 'the stored account list cannot be read, so no account was added: ';

// A keyring and a display of the test's own; `extra`: more of the environment.
async function keyringOnScreen(t, extra = {}) {
  const keyring = await privateKeyring();
  t.after(() => keyring.close());
  const screen = await virtualDisplay();
  t.after(() => screen.close());
  return { keyring, env: { ...keyring.env, DISPLAY: screen.display, NO_AT_BRIDGE: '1', GSETTINGS_BACKEND: 'memory', ...extra } };
}

// The prompter started (GCR_PERSIST: never ending by itself after its idle seconds, however long
// the prompt takes to come) and the keyring locked; resolves with a promise of the prompt shown.
async function lockedWithPrompter(t, keyring, env) {
  const prompter = spawn(PROMPTER, [], { env: { ...env, GCR_PERSIST: '1' }, stdio: 'ignore' });
  t.after(async () => { prompter.kill('SIGKILL'); await ended(prompter); });
  await untilNamed(keyring, 'org.gnome.keyring.SystemPrompter');
  const monitor = await busMonitor(env);
  t.after(() => monitor.close());
  keyring.lock();
  return { prompter, shown: monitor.seen(/interface=org\.gnome\.keyring\.internal\.Prompter; member=PerformPrompt/) };
}

// A dispatcher that made one account, then an account_create under the accounts lock waiting
// on the unlock prompt of the keyring locked under it, the prompt shown by the prompter.
async function createAtPrompt(t) {
  const { keyring, env } = await keyringOnScreen(t);
  const wallet = keyringDispatcher(keyring, env);
  t.after(async () => { wallet.child.kill('SIGKILL'); await ended(wallet.child); });
  assert.ok((await wallet.call('account_create', { name: 'keep', password: PW })).ok);
  const { prompter, shown } = await lockedWithPrompter(t, keyring, env);
  const create = wallet.call('account_create', { name: 'second', password: PW });
  await shown;
  assert.equal(lockHeld(lockFile(keyring)), 1, 'the create holds the accounts lock while its prompt is up');
  return { keyring, wallet, prompter, create };
}

// What ends under the prompt, and how the create then answers; `after` checks the wallet
// afterwards.
const endings = [
  {
    what: 'the session bus closes',
    async end({ keyring }) { await keyring.endBus(); },
    answer: (a) => assert.deepEqual(a, { err: CANNOT_ADD + 'no access to the Secret Service: the connection to the session bus closed' }),
  },
  {
    what: 'the prompter ends (the prompt dismissed)',
    async end({ prompter }) { prompter.kill('SIGKILL'); await ended(prompter); },
    answer: (a) => assert.deepEqual(a, { err: CANNOT_ADD + 'no access to the Secret Service: the keyring holding the entry is locked' }),
  },
  {
    what: 'the keyring daemon ends',
    async end({ keyring }) { await keyring.stop(); },
    answer: (a) => assert.match(a.err, new RegExp('^' + CANNOT_ADD + 'no access to the Secret Service: ')),
    // the daemon started again (unlocking the keyring) is reached by the same dispatcher
    async after({ keyring, wallet }) {
      await keyring.start();
      assert.ok((await wallet.call('account_create', { name: 'second', password: PW })).ok);
      assert.deepEqual((await wallet.call('wallet_state')).ok.accounts, ['keep', 'second']);
    },
  },
];

for (const { what, end, answer, after } of endings) {
  test(`a create waiting on an unlock prompt answers when ${what}, and lets the accounts lock go`,
    { timeout: 120000 }, async (t) => {
      const at = await createAtPrompt(t);
      await end(at);
      answer(await at.create);
      assert.equal(lockHeld(lockFile(at.keyring)), 0, 'the accounts lock is free once the create has answered');
      assert.equal(at.wallet.child.exitCode, null, 'the dispatcher lives on');
      if (after) await after(at);
    });
}

// The shell itself (the window probe, its page creating an account) on the keyring's bus: the
// session's end under the prompt ends the process cleanly and frees the lock.
test('the shell whose session bus ends while a create waits on an unlock prompt ends cleanly, and lets the accounts lock go',
  { timeout: 120000, skip: !process.env.CORVANE_WINDOW_PROBE && 'CORVANE_WINDOW_PROBE names no window probe' }, async (t) => {
    const { keyring, env } = await keyringOnScreen(t, { CORVANE_CREDSTORE: 'secret-service' });
    env.CORVANE_PROBE_LOCK_ROOT = keyring.env.HOME;
    const { shown } = await lockedWithPrompter(t, keyring, env);
    const shell = spawn(process.env.CORVANE_WINDOW_PROBE, [path.join(keyring.env.HOME, 'shot.png'), '--scenario', 'held-create'],
      { env, stdio: ['ignore', 'ignore', 'pipe'] });
    t.after(async () => { shell.kill('SIGKILL'); await ended(shell); });
    let stderr = '';
    shell.stderr.on('data', (d) => { stderr += d; });
    const how = ended(shell);
    assert.equal(await Promise.race([shown.then(() => 'shown'), how.then(() => 'ended')]), 'shown', stderr);
    assert.equal(lockHeld(lockFile(keyring)), 1, 'the create holds the accounts lock while its prompt is up');
    await keyring.endBus();
    assert.deepEqual(await how, { code: 0, signal: null }, stderr);
    assert.equal(lockHeld(lockFile(keyring)), 0, 'the accounts lock is free once the shell has ended');
  });
