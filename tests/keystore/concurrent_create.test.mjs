// Two dispatcher processes creating accounts at the same time over the real Secret Service
// (run by tests/stages/20-secret-service.sh): every created name ends up listed, and so do the
// names listed before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';

const harness = process.env.CORVANE_DISPATCH;
const perProcess = 10;

function lines(stdout) {
  return stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

function dispatch(requests, args = []) {
  const input = requests.map((r) => JSON.stringify(r)).join('\n') + '\n';
  const out = spawnSync(harness, ['--store', 'secret-service', ...args], { input, encoding: 'utf8' });
  assert.equal(out.status, 0, out.stderr);
  return lines(out.stdout);
}

// Starts the harness with all its requests at once; resolves with its answers.
function dispatchInBackground(requests) {
  return new Promise((resolve, reject) => {
    const child = spawn(harness, ['--store', 'secret-service'], { stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve(lines(stdout)) : reject(new Error(`exit ${code}: ${stderr}`))));
    child.stdin.end(requests.map((r) => JSON.stringify(r)).join('\n') + '\n');
  });
}

test('two processes creating accounts at once leave every name listed', async () => {
  assert.ok(harness, 'CORVANE_DISPATCH names the dispatch harness');
  const tag = `${process.pid}-${Date.now()}`;
  const earlier = [`earlier-${tag}`];
  const [state] = dispatch([{ cmd: 'wallet_state' }], ['--seed', `accounts-index=${JSON.stringify(earlier)}`]);
  assert.deepEqual(state.ok.accounts, earlier);

  const names = (p) => Array.from({ length: perProcess }, (_, i) => `w${p}-${i}-${tag}`);
  const create = (p) => names(p).map((name) => ({ cmd: 'account_create', args: { name, password: 'password-1' } }));
  const answers = await Promise.all([dispatchInBackground(create(1)), dispatchInBackground(create(2))]);
  for (const a of answers) {
    assert.equal(a.length, perProcess);
    for (const line of a) assert.ok(line.ok && line.ok.address, JSON.stringify(line));
  }

  const [after] = dispatch([{ cmd: 'wallet_state' }]);
  const listed = after.ok.accounts;
  assert.equal(listed[0], earlier[0], 'the earlier name keeps its place');
  assert.deepEqual([...listed].sort(), [...earlier, ...names(1), ...names(2)].sort());
});
