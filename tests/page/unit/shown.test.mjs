import { test } from 'node:test';
import assert from 'node:assert/strict';
import '../harness/node-page.mjs';
import { ask, showAccount, shownAccount } from '../../../page/src/core/shown.js';

test('an ask stays live only while it is its view\'s latest and its account stays shown', () => {
  showAccount('alice');
  const list = ask('inbox');
  const other = ask('lines');
  const bound = ask();
  assert.ok(list.live() && other.live() && bound.live());
  const newer = ask('inbox');
  assert.equal(list.live(), false, 'a newer ask of the same view replaces it');
  assert.ok(newer.live() && other.live() && bound.live(), 'asks of other views stand');
  showAccount('bob');
  assert.deepEqual([newer.live(), other.live(), bound.live()], [false, false, false]);
  showAccount('alice');
  assert.equal(newer.live(), false, 'leaving and coming back does not revive an ask');
  assert.equal(ask('inbox').live(), true);
});

test('what an ask keeps is written for its own account only, the last per key', () => {
  showAccount('alice');
  const a = ask();
  const written = [];
  a.keep('line', () => written.push('alice 1'));
  assert.deepEqual(written, ['alice 1'], 'written at once while its account is shown');
  let left = 0;
  assert.equal(showAccount('bob', () => { left += 1; }), true);
  assert.equal(left, 1);
  a.keep('line', () => written.push('alice 2'));
  a.keep('line', () => written.push('alice 3'));
  a.keep('card', () => written.push('alice card'));
  assert.deepEqual(written, ['alice 1'], 'nothing of alice is written while bob is shown');
  showAccount(null);
  assert.deepEqual(written, ['alice 1']);
  assert.equal(showAccount(null), false, 'the same account again changes nothing');
  showAccount('alice', () => written.push('leave'));
  assert.equal(shownAccount(), 'alice');
  assert.deepEqual(written, ['alice 1', 'leave', 'alice 3', 'alice card'],
    'the leave steps first, then the last text per key');
  showAccount('bob');
  showAccount('alice');
  assert.deepEqual(written, ['alice 1', 'leave', 'alice 3', 'alice card'], 'a kept write is shown once');
});
