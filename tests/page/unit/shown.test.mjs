import { test } from 'node:test';
import assert from 'node:assert/strict';
import '../harness/node-page.mjs';
import { ask, keptWriting, showAccount, shownAccount } from '../../../page/src/core/shown.js';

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

test('kept writes run with the number of their own showing, and only they do', () => {
  showAccount('alice');
  const a = ask();
  showAccount('bob');
  const seen = [];
  a.keep('line', () => seen.push(keptWriting()));
  a.keep('card', () => seen.push(keptWriting()));
  assert.equal(keptWriting(), 0);
  showAccount('alice');
  assert.equal(seen.length, 2);
  assert.ok(seen[0] > 0 && seen[1] === seen[0], 'both writes of one showing share its number');
  assert.equal(keptWriting(), 0, 'none once they have run');
  showAccount('bob');
  a.keep('line', () => seen.push(keptWriting()));
  showAccount('alice');
  assert.ok(seen[2] > seen[0], 'a later showing has a number of its own');
});
