// An end-to-end file run while another process of the user holds the user's accounts lock for
// the file's whole run: in a private mount namespace (needs root and unshare) whose password
// database gives the user a home of this test's own, that home's lock held by the namespace's
// shell. The file's dispatchers (memory stores) create and import accounts all the same.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const canRun = process.getuid && process.getuid() === 0 && spawnSync('unshare', ['--mount', 'true']).status === 0;

test('an end-to-end file passes while another process holds the user\'s accounts lock', { skip: !canRun && 'needs root and unshare', timeout: 600000 }, () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-held-lock-'));
  try {
    const home = path.join(scratch, 'home');
    const lock = path.join(home, '.local/share/corvane-wallet/accounts.lock');
    fs.mkdirSync(path.dirname(lock), { recursive: true, mode: 0o700 });
    fs.writeFileSync(lock, '', { mode: 0o600 });
    const uid = process.getuid();
    const passwd = fs.readFileSync('/etc/passwd', 'utf8').split('\n')
      .map((l) => { const f = l.split(':'); if (f.length > 5 && Number(f[2]) === uid) f[5] = home; return f.join(':'); }).join('\n');
    fs.writeFileSync(path.join(scratch, 'passwd'), passwd);
    const file = path.join(root, 'tests/page/e2e/forms.test.mjs');
    const script = [
      'set -u',
      `mount --bind ${scratch}/passwd /etc/passwd`,
      `exec 9<${lock}; flock -n 9 || { echo 'the lock was not free'; exit 1; }`,
      // the file runs without the holder's descriptor; the holder keeps the lock throughout
      `${process.execPath} --import ${root}/tests/page/harness/bound.mjs --test --test-force-exit --test-concurrency=1 --test-timeout=540000 ${file} 9<&- >${scratch}/run.log 2>&1`,
      'echo "file $?"',
      `flock -n ${lock} true && echo 'lock free' || echo 'lock held'`,
    ].join('\n');
    // a run of its own, not a child of this runner
    const env = { ...process.env };
    delete env.NODE_TEST_CONTEXT;
    const out = spawnSync('unshare', ['--mount', '--propagation', 'private', 'bash', '-c', script], { cwd: root, env, encoding: 'utf8', timeout: 580000 });
    const log = fs.existsSync(path.join(scratch, 'run.log')) ? fs.readFileSync(path.join(scratch, 'run.log'), 'utf8') : '';
    assert.equal(out.status, 0, out.stdout + out.stderr);
    assert.deepEqual(out.stdout.trim().split('\n'), ['file 0', 'lock held'], log.slice(-4000));
    assert.match(log, /^# pass [1-9]/m, 'the file\'s tests ran');
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
