// Dispatcher processes changing the accounts at the same time over the real Secret Service
// (run by tests/stages/20-secret-service.sh): every created name ends up listed, and so do the
// names listed before; one name is created once; the accounts lock is held by one process at
// a time and goes with its process, and processes started with different environments meet at
// the same lock. The lock lives in a folder of this run's own, never the user's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after } from 'node:test';

const harness = process.env.CORVANE_DISPATCH;
const lockRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-lock-root-'));
after(() => fs.rmSync(lockRoot, { recursive: true, force: true }));
const store = ['--store', 'secret-service', '--lock-root', lockRoot];
const perProcess = 10;
const tries = 3;
const PW = 'password-1';

function lines(stdout) {
  return stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

function dispatch(requests, args = [], env = process.env) {
  const input = requests.map((r) => JSON.stringify(r)).join('\n') + '\n';
  const out = spawnSync(harness, [...store, ...args], { input, encoding: 'utf8', env });
  assert.equal(out.status, 0, out.stderr);
  return lines(out.stdout);
}

// Starts the harness with all its requests at once; resolves with its answers.
function dispatchInBackground(requests, env = process.env) {
  return new Promise((resolve, reject) => {
    const child = spawn(harness, store, { stdio: ['pipe', 'pipe', 'pipe'], env });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve(lines(stdout)) : reject(new Error(`exit ${code}: ${stderr}`))));
    child.stdin.end(requests.map((r) => JSON.stringify(r)).join('\n') + '\n');
  });
}

const create = (name) => ({ cmd: 'account_create', args: { name, password: PW } });
// Short names: the index holds at most 1,280 UTF-16 code units, and this file adds some 70.
const run = Date.now().toString(36).slice(-4);
const tagOf = (what) => `${what}${run}`;

// The environment without the variables a process of the user may or may not have been given.
function without(...names) {
  const env = { ...process.env };
  for (const n of names) delete env[n];
  return env;
}
const noRuntimeDir = without('XDG_RUNTIME_DIR');

test('two processes creating accounts at once leave every name listed, try after try', async () => {
  assert.ok(harness, 'CORVANE_DISPATCH names the dispatch harness');
  const earlier = [tagOf('e')];
  const [state] = dispatch([{ cmd: 'wallet_state' }], ['--seed', `accounts-index=${JSON.stringify(earlier)}`]);
  assert.deepEqual(state.ok.accounts, earlier);

  let expected = [...earlier];
  for (let t = 0; t < tries; t++) {
    const tag = tagOf('t' + t);
    const names = (p) => Array.from({ length: perProcess }, (_, i) => `${p}${i}${tag}`);
    const answers = await Promise.all([dispatchInBackground(names(1).map(create)), dispatchInBackground(names(2).map(create))]);
    for (const a of answers) {
      assert.equal(a.length, perProcess);
      for (const line of a) assert.ok(line.ok && line.ok.address, JSON.stringify(line));
    }
    expected = [...expected, ...names(1), ...names(2)];
    const [after] = dispatch([{ cmd: 'wallet_state' }]);
    const listed = after.ok.accounts;
    assert.equal(listed[0], earlier[0], 'the earlier name keeps its place');
    assert.deepEqual([...listed].sort(), [...expected].sort(), `try ${t + 1}`);
  }
});

test('two processes creating one name: one account, the other told it exists', async () => {
  for (let round = 0; round < 5; round++) {
    const name = tagOf('s' + round);
    // one started with a runtime directory, the other without (a desktop session and a shell)
    const answers = (await Promise.all([dispatchInBackground([create(name)]), dispatchInBackground([create(name)], noRuntimeDir)])).flat();
    const made = answers.filter((a) => a.ok);
    assert.equal(made.length, 1, JSON.stringify(answers));
    assert.deepEqual(answers.filter((a) => !a.ok), [{ err: `an account called "${name}" already exists` }]);
    const [unlocked, state] = dispatch([{ cmd: 'account_unlock', args: { name, password: PW } }, { cmd: 'wallet_state' }]);
    assert.deepEqual(unlocked, { ok: made[0].ok.address }, 'the stored account is the one answered');
    assert.equal(state.ok.accounts.filter((n) => n === name).length, 1);
  }
});

// A harness that takes the accounts lock at its start and keeps it while it lives (at most as
// long as this file: a test that fails before its kill leaves no holder behind).
async function lockHolder(env = process.env) {
  const child = spawn(harness, [...store, '--hold-accounts-lock'], { stdio: ['pipe', 'pipe', 'pipe'], env });
  process.once('exit', () => child.kill('SIGKILL'));
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const first = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.on('exit', () => reject(new Error('the lock holder ended: ' + stderr)));
  });
  assert.deepEqual(JSON.parse(first), { held: 'accounts-lock' });
  return { child, exited };
}

test('a held lock refuses a change within its bound and changes nothing; a killed holder frees it', async () => {
  const holder = await lockHolder();
  const name = tagOf('h');
  const refused = dispatch([create(name), { cmd: 'wallet_state' }, { cmd: 'account_unlock', args: { name, password: PW } }],
    ['--lock-wait-ms', '300']);
  assert.deepEqual(refused[0], { err: 'another window of the wallet is changing the accounts, so nothing was changed: try again' });
  assert.ok(!refused[1].ok.accounts.includes(name), 'not listed');
  assert.deepEqual(refused[2], { err: 'no such account' }, 'no record stored');

  holder.child.kill('SIGKILL');
  assert.deepEqual(await holder.exited, { code: null, signal: 'SIGKILL' });
  const [made, state] = dispatch([create(name), { cmd: 'wallet_state' }], ['--lock-wait-ms', '300']);
  assert.ok(made.ok && made.ok.address, JSON.stringify(made));
  assert.ok(state.ok.accounts.includes(name));
});

test('a lock held by a process started with another environment refuses the change all the same', { timeout: 120000 }, async (t) => {
  const otherHome = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-other-home-'));
  t.after(() => fs.rmSync(otherHome, { recursive: true, force: true }));
  const cases = [
    ['held with a runtime directory, changed without one', process.env, noRuntimeDir],
    ['held without a runtime directory, changed with one', noRuntimeDir, process.env],
    ['changed with no HOME and no XDG variables', process.env, without('XDG_RUNTIME_DIR', 'XDG_DATA_HOME', 'HOME')],
    ['changed with another HOME and data directory', process.env,
      { ...noRuntimeDir, HOME: otherHome, XDG_DATA_HOME: path.join(otherHome, 'data') }],
  ];
  for (const [what, holderEnv, changerEnv] of cases) {
    const holder = await lockHolder(holderEnv);
    const name = tagOf('v' + cases.findIndex((c) => c[0] === what));
    const [refused, state] = dispatch([create(name), { cmd: 'wallet_state' }], ['--lock-wait-ms', '300'], changerEnv);
    holder.child.kill('SIGKILL');
    await holder.exited;
    assert.deepEqual(refused, { err: 'another window of the wallet is changing the accounts, so nothing was changed: try again' }, what);
    assert.ok(!state.ok.accounts.includes(name), what + ': not listed');
  }
});
