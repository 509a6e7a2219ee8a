// The number guard reads the decimal digits of every script by their value.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import '../harness/node-page.mjs';
import { numberGuard, rcNums } from '../../../page/src/reach/persona.js';

const LINK = 'http://vesk.test/?refnode=walletdemo';
const FALLBACK = 'Good question — the best place for details is ' + LINK + ' , or ask me something else about what we do.';

test('a reply stating a number in another script\'s digits is held back unless the persona states it', () => {
  const cases = [
    // [reply, the persona's numbers, the reply sent, the strange numbers]
    ['السعر ٤٩ دولار', ['12'], FALLBACK, ['49']],
    ['Preis: ４９ Euro', ['12'], FALLBACK, ['49']],
    ['कीमत ४९ रुपये', ['12'], FALLBACK, ['49']],
    ['price 𝟒𝟗', ['12'], FALLBACK, ['49']],
    ['السعر ٤٩ دولار', ['49'], 'السعر ٤٩ دولار', []],
    ['Preis: ４９.５０', ['49.50'], 'Preis: ４９.５０', []],
    ['Preis: ４９.５', ['49.50'], FALLBACK, ['49.5']],
  ];
  for (const [reply, allowed, sent, strange] of cases) {
    const g = numberGuard(reply, new Set(allowed), LINK);
    assert.deepEqual([g.text, g.strange], [sent, strange], reply);
  }
});

test('number texts of every script, written in ASCII digits', () => {
  assert.deepEqual(rcNums('٤٩ and ४९, ４９ and 49, ০১২ and ๓.๕'), ['49', '012', '3.5']);
});
