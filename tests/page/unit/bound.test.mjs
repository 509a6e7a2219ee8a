// The stage's bound for each test (harness/bound.mjs): a file run with it preloaded has every
// test and hook that names no timeout cut at the bound by itself, while the others in the file
// run on; a test's own timeout stands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { root } from '../harness/sources.mjs';

// the environment of a run of its own, not a file of this one
function withoutRunner(env) {
  const rest = { ...env };
  delete rest.NODE_TEST_CONTEXT;
  return rest;
}

// the fixture's hanging tests keep the process alive until their signal ends them
const FIXTURE = `
import { test, it } from 'node:test';
const never = (t) => new Promise(() => { const i = setInterval(() => {}, 1000); t.signal.addEventListener('abort', () => clearInterval(i)); });
test('hangs', never);
test('hangs with its own timeout', { timeout: 300 }, never);
test('passes', () => {});
it('hangs too', never);
`;

test('each test without a timeout of its own is cut at the bound, the file runs on to its end', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bound-'));
  try {
    const file = path.join(dir, 'fixture.test.mjs');
    fs.writeFileSync(file, FIXTURE);
    const r = spawnSync(process.execPath, ['--import', path.join(root, 'tests/page/harness/bound.mjs'), '--test',
      '--test-reporter=tap', '--test-timeout=30000', file], { encoding: 'utf8', env: { ...withoutRunner(process.env), CORVANE_TEST_BOUND_MS: '700' } });
    const results = [...r.stdout.matchAll(/^ *(ok|not ok) \d+ - (.*)\n(?:.*\n)*? *(?:error: '([^']*)'|\.\.\.)/gm)]
      .map((m) => [m[2], m[1], m[3] || null]);
    assert.deepEqual(results.filter(([name]) => name !== file), [
      ['hangs', 'not ok', 'test timed out after 700ms'],
      ['hangs with its own timeout', 'not ok', 'test timed out after 300ms'],
      ['passes', 'ok', null],
      ['hangs too', 'not ok', 'test timed out after 700ms'],
    ]);
    assert.equal(r.status, 1);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
