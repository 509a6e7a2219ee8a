// The model a bot reply is drafted with: kept for the page's life once found (a module of its
// own here, so that nothing before it has found one).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import '../harness/node-page.mjs';
import { reachModel } from '../../../page/src/reach/local-ai.js';

test('reachModel caches a name found and never a miss', async () => {
  let tags = { models: [] };
  const calls = [];
  globalThis.document = { getElementById: () => null };
  globalThis.fetch = async (url, init) => {
    calls.push(url);
    assert.equal(url, 'http://ollama.test/api/tags');
    assert.equal(init.method, undefined, 'a GET');
    return { status: 200, text: async () => JSON.stringify(tags) };
  };
  assert.equal(await reachModel(), null);
  assert.equal(calls.length, 1);
  assert.equal(await reachModel(), null);
  assert.equal(calls.length, 2, 'a miss is asked again');
  tags = { models: [{ name: 'llama3.2:3b' }] };
  assert.equal(await reachModel(), 'llama3.2:3b');
  tags = { models: [{ name: 'qwen2.5:3b' }] };
  assert.equal(await reachModel(), 'llama3.2:3b', 'the name found is kept');
  assert.equal(calls.length, 3);
  // a linked pane's choice wins over the kept name
  globalThis.document = { getElementById: (id) => (id === 'olModel' ? { value: 'chosen:7b' } : null) };
  assert.equal(await reachModel(), 'chosen:7b');
});
