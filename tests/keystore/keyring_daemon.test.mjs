// The wallet against a real keyring daemon that is locked, and one that ends and starts again
// under it (run by tests/stages/20-secret-service.sh): a bus of the test's own (no service is
// started on demand on it) and gnome-keyring in a throwaway home, its login keyring made and
// unlocked with a throwaway password; one dispatcher process lives through every change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const harness = process.env.CORVANE_DISPATCH;
const PW = 'password-1';
const SERVICE = 'org.freedesktop.secrets';

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-keyring-'));
const env = { PATH: process.env.PATH, LANG: 'C.UTF-8' };
for (const [name, dir] of [['HOME', 'home'], ['XDG_DATA_HOME', 'data'], ['XDG_CONFIG_HOME', 'config'],
  ['XDG_CACHE_HOME', 'cache'], ['XDG_RUNTIME_DIR', 'runtime']]) {
  env[name] = path.join(scratch, dir);
  fs.mkdirSync(env[name], { mode: 0o700 });
}
const keyringPassword = crypto.randomBytes(18).toString('base64');

// Ends when the process has ended, with how it ended.
function ended(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve({ code: child.exitCode, signal: child.signalCode });
    else child.once('exit', (code, signal) => resolve({ code, signal }));
  });
}

function busCall(...args) {
  return spawnSync('dbus-send', ['--session', '--print-reply', ...args], { env, encoding: 'utf8' });
}

function serviceOwned() {
  const out = busCall('--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', `string:${SERVICE}`);
  return out.status === 0 && /boolean true/.test(out.stdout);
}

// Polls the bus until the service's name is owned (or not); the daemon's end fails it at once.
async function untilOwned(want, daemon) {
  for (;;) {
    if (serviceOwned() === want) return;
    if (want && daemon && daemon.exitCode !== null) throw new Error('the keyring daemon ended: ' + daemon.log());
    await new Promise((r) => setTimeout(r, 50));
  }
}

function startBus() {
  const config = path.join(scratch, 'bus.conf');
  fs.writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${scratch}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`);
  const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: bus.stdout }).once('line', (address) => {
      env.DBUS_SESSION_BUS_ADDRESS = address.trim();
      resolve(bus);
    });
    bus.once('exit', (code) => reject(new Error('dbus-daemon ended: ' + code)));
  });
}

// A keyring daemon that unlocks (on the first start: makes) the login keyring with the password.
async function startKeyring() {
  const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
    { env, stdio: ['pipe', 'ignore', 'pipe'] });
  let log = '';
  daemon.stderr.on('data', (d) => { log += d; });
  daemon.log = () => log;
  daemon.stdin.end(keyringPassword);
  await untilOwned(true, daemon);
  return daemon;
}

async function stopKeyring(daemon) {
  daemon.kill('SIGTERM');
  await ended(daemon);
  await untilOwned(false);
}

// One dispatcher process for the whole file; each call answers {ok} or {err}.
function startDispatcher() {
  const child = spawn(harness, ['--store', 'secret-service'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const waiting = new Map();
  let next = 1;
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const answer = JSON.parse(line);
    const w = waiting.get(answer.id);
    if (!w) return;
    waiting.delete(answer.id);
    delete answer.id;
    w(answer);
  });
  child.once('exit', () => { for (const w of waiting.values()) w({ err: 'dispatcher ended: ' + stderr }); });
  return {
    child,
    call(cmd, args) {
      return new Promise((resolve) => {
        const id = next++;
        waiting.set(id, resolve);
        child.stdin.write(JSON.stringify(args === undefined ? { cmd, id } : { cmd, args, id }) + '\n');
      });
    },
  };
}

let bus;
let keyring;
let wallet;

test.before(async () => {
  assert.ok(harness, 'CORVANE_DISPATCH names the dispatch harness');
  bus = await startBus();
  keyring = await startKeyring();
  wallet = startDispatcher();
  const made = await wallet.call('account_create', { name: 'keep', password: PW });
  assert.ok(made.ok && made.ok.address, JSON.stringify(made));
});

test.after(async () => {
  if (wallet) { wallet.child.stdin.end(); await ended(wallet.child); }
  if (keyring) { keyring.kill('SIGTERM'); await ended(keyring); }
  if (bus) { bus.kill('SIGTERM'); await ended(bus); }
  fs.rmSync(scratch, { recursive: true, force: true });
});

const readable = { store: 'readable', store_error: null };

test('a locked keyring is told as locked, not as a store without accounts', { timeout: 120000 }, async () => {
  const before = await wallet.call('wallet_state');
  assert.deepEqual(before.ok.accounts, ['keep']);
  const locked = busCall(`--dest=${SERVICE}`, '/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.Lock',
    'array:objpath:/org/freedesktop/secrets/collection/login');
  assert.equal(locked.status, 0, locked.stderr);
  const state = await wallet.call('wallet_state');
  assert.deepEqual(state, { ok: { accounts: [], unlocked: null, address: null, legacy_key_present: false,
    store: 'locked', store_error: 'no access to the Secret Service: the keyring holding the entry is locked' } });
});

// The daemon starting anew with the password also unlocks the keyring the test before locked.
test('a keyring daemon that ends and starts again is reached again by the running wallet', { timeout: 120000 }, async () => {
  await stopKeyring(keyring);
  keyring = await startKeyring();
  const state = await wallet.call('wallet_state');
  assert.deepEqual(state, { ok: { accounts: ['keep'], unlocked: null, address: null, legacy_key_present: false, ...readable } });
  assert.ok((await wallet.call('account_unlock', { name: 'keep', password: PW })).ok, 'the record reads too');
  const made = await wallet.call('account_create', { name: 'after', password: PW });
  assert.ok(made.ok && made.ok.address, JSON.stringify(made));
  assert.deepEqual((await wallet.call('wallet_state')).ok.accounts, ['keep', 'after']);
});
