// The persona, the number guard and the local model choice, in tables. (The model kept between
// replies is model.test.mjs's: it lasts for the module's life.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import '../harness/node-page.mjs';
import { reachPick, smallModelIndex } from '../../../page/src/reach/local-ai.js';
import { numberGuard, personaFacts, personaInstructions, personaLink, personaText, rcNums, rcPersona, rcReply } from '../../../page/src/reach/persona.js';

const SITE = 'http://vesk.test';
const plain = (v) => JSON.parse(JSON.stringify(v));

// The page's surroundings for one case: fetch answers from a table of routes ("METHOD url"),
// the reach log's lines are kept, and the model select is absent (the pane not linked).
function context(routes = {}) {
  const calls = [];
  const log = { textContent: '', classList: { remove() {} } };
  globalThis.document = { getElementById: (id) => (id === 'rcLog' ? log : null) };
  globalThis.fetch = async (url, init) => {
    calls.push({ url, init });
    const key = (init && init.method ? init.method : 'GET') + ' ' + url;
    const r = routes[key];
    if (r === undefined) throw new TypeError('Failed to fetch');
    const v = typeof r === 'function' ? r(init) : r;
    if (v instanceof Error) throw v;
    return { status: 200, text: async () => (typeof v === 'string' ? v : JSON.stringify(v)) };
  };
  return {
    calls,
    // the log's texts, oldest first, without their times
    get logs() { return log.textContent.split('\n').filter(Boolean).reverse().map((l) => l.slice(l.indexOf('  ') + 2)); },
  };
}

test('number texts', () => {
  const cases = [
    ['price 15.50 or 15', ['15.50', '15']],
    ['1,000 items', ['1', '000']],
    ['0.1 0.10 00.1 0.1', ['0.1', '0.10', '00.1']],
    ['v2.3.4', ['2.3', '4']],
    ['1. then .5', ['1', '5']],
    ['no digits', []],
    ['', []],
    [42, ['42']],
    [null, []],
    ['٣ arabic digit, 7 ascii', ['3', '7']],
  ];
  for (const [t, want] of cases) assert.deepEqual(plain(rcNums(t)), want, String(t));
});

test('persona text', () => {
  const link = personaLink('walletdemo.vesk');
  assert.equal(link, SITE + '/?refnode=walletdemo.vesk');
  const tail = '\nWhen someone wants to join, buy, or learn more, give them this link: ' + link +
    '\nKeep replies short and human. If you do not know, say so and offer the link.';
  const cases = [
    ['', '', 'You are the assistant for walletdemo.vesk.quorl.\n' + tail],
    ['Be brief.', '', 'You are the assistant for walletdemo.vesk.quorl.\nBe brief.\n' + tail],
    ['', 'Open 9-5\nRooms from 40', 'You are the assistant for walletdemo.vesk.quorl.\n\nBusiness facts (answer ONLY from these — never invent a number):\nOpen 9-5\nRooms from 40\n' + tail],
    ['Be brief.', 'A', 'You are the assistant for walletdemo.vesk.quorl.\nBe brief.\n\nBusiness facts (answer ONLY from these — never invent a number):\nA\n' + tail],
  ];
  for (const [instr, facts, want] of cases) assert.equal(personaText('walletdemo.vesk', instr, facts, link), want);
});

test('instructions and facts that feed the persona', () => {
  const instr = [
    [{ capabilities: [{ id: 'a' }, { id: 'b', instructions: '' }, { id: 'c', instructions: 'first' }, { id: 'd', instructions: 'second' }] }, 'first'],
    [{ capabilities: [] }, ''],
    [{ error: 'bad_key' }, ''],
    [null, ''],
  ];
  for (const [r, want] of instr) assert.equal(personaInstructions(r), want);
  const facts = [
    [{ status: 'published', facts: ['a', 'b'] }, 'a\nb'],
    [{ status: 'published_pending_ai', facts: ['x'] }, 'x'],
    [{ status: 'draft', facts: ['a'] }, ''],
    [{ status: 'flagged', facts: ['a'] }, ''],
    [{ status: 'awaiting_facts', facts: ['a'] }, ''],
    [{ status: 'published' }, ''],
    [null, ''],
  ];
  for (const [kb, want] of facts) assert.equal(personaFacts(kb), want, JSON.stringify(kb));
});

test('number guard', () => {
  const link = SITE + '/?refnode=shop';
  const fallback = 'Good question — the best place for details is ' + link + ' , or ask me something else about what we do.';
  const cases = [
    // [persona numbers, answer, passes, strange]
    [['0.1'], 'it costs 0.1', true, []],
    [['0.1'], 'it costs 0.10', false, ['0.10']],
    [['15.50'], 'about 15', false, ['15']],
    [['1', '000'], 'we have 1,000', true, []],
    [['1'], 'we have 1,000', false, ['000']],
    [[], 'no numbers at all', true, []],
    [['7'], '', false, []],
    [[], '3 and 4 and 3', false, ['3', '4']],
  ];
  for (const [allowed, answer, passes, strange] of cases) {
    const g = numberGuard(answer, new Set(allowed), link);
    assert.equal(g.text, passes ? answer : fallback, answer);
    assert.deepEqual(plain(g.strange), strange, answer);
  }
  // an array of allowed numbers serves as well as a set
  assert.equal(numberGuard('room 12', ['12'], link).text, 'room 12');
});

test('rcPersona reads the instructions with the key and only published knowledge', async () => {
  const cases = [
    { name: 'shop7', caps: { capabilities: [{ instructions: 'Sell rooms at 40.' }, { instructions: 'ignored 99' }] },
      kb: { status: 'published', facts: ['Check-in at 14:00'] }, hasFacts: true,
      has: ['Sell rooms at 40.', 'Check-in at 14:00'], lacks: ['ignored 99'], nums: ['7', '40', '14', '00'] },
    { name: 'walletdemo.vesk', caps: { error: 'bad_key' }, kb: { status: 'draft', facts: ['secret 5'] }, hasFacts: false,
      has: [], lacks: ['secret 5'], nums: [] },
  ];
  for (const c of cases) {
    const k = context({
      ['GET http://rail.test/api/sld/' + encodeURIComponent(c.name) + '/logic/raw']: c.caps,
      ['GET http://rail.test/api/kb/' + encodeURIComponent(c.name)]: c.kb,
    });
    const p = await rcPersona(c.name, 'key-1');
    assert.equal(p.hasFacts, c.hasFacts, c.name);
    assert.equal(p.link, SITE + '/?refnode=' + c.name);
    for (const t of c.has) assert.ok(p.persona.includes(t), c.name + ' has ' + t);
    for (const t of c.lacks) assert.ok(!p.persona.includes(t), c.name + ' lacks ' + t);
    for (const n of c.nums) assert.ok(p.allowed.has(n), c.name + ' allows ' + n);
    assert.deepEqual([...p.allowed].sort(), plain(rcNums(p.persona)).sort());
    const capsCall = k.calls.find((x) => x.url.endsWith('/logic/raw'));
    assert.equal(capsCall.init.headers.Authorization, 'Bearer key-1');
    const kbCall = k.calls.find((x) => x.url.includes('/api/kb/'));
    assert.equal(kbCall.init.headers, undefined, 'knowledge is read without the key');
  }
  // a failed read fails the persona (the channel's start)
  context({ 'GET http://rail.test/api/sld/x/logic/raw': { capabilities: [] } });
  await assert.rejects(rcPersona('x', 'k'));
});

test('rcReply: the model call, the guard, the fallback and the log words', async () => {
  const link = SITE + '/?refnode=shop';
  const fallback = 'Good question — the best place for details is ' + link + ' , or ask me something else about what we do.';
  const long = 'y'.repeat(1200);
  const cases = [
    { name: 'a clean answer passes', reply: { response: '  We open at 9.  ' }, words: 'tg', want: 'We open at 9.', logs: [] },
    { name: 'an invented number falls back', reply: { response: 'Rooms cost 55 or 60' }, words: 'slack', want: fallback,
      logs: ['⛔ [slack] guard blocked: 55, 60'] },
    { name: 'a model error', reply: { error: 'model "m" not found, try pulling it first'.padEnd(100, '!') }, words: 'tg', want: fallback,
      logs: ['⚠ model error: ' + 'model "m" not found, try pulling it first'.padEnd(100, '!').slice(0, 80)] },
    { name: 'server unreachable', reply: new TypeError('Failed to fetch because the local server is not listening on that port'), words: 'slack',
      want: fallback, logs: ['⚠ [slack] model unreachable: could not reach ollama.test: check the connection'] },
    { name: 'reply not JSON', reply: 'not json', words: { guard: 'G: ' }, want: fallback, logs: null },
    { name: 'a long answer is cut', reply: { response: 'z'.repeat(4000) }, words: 'tg', want: 'z'.repeat(3500), logs: [] },
  ];
  for (const c of cases) {
    const bodies = [];
    const k = context({
      'GET http://ollama.test/api/tags': { models: [{ name: 'llama3.2:1b' }, { name: 'qwen2.5:3b-instruct' }] },
      'POST http://ollama.test/api/generate': (init) => {
        bodies.push(JSON.parse(init.body));
        return c.reply instanceof Error ? c.reply : (typeof c.reply === 'string' ? c.reply : c.reply);
      },
    });
    if (c.reply === 'not json') {
      globalThis.fetch = async (url, init) => {
        if (url.endsWith('/api/tags')) return { status: 200, text: async () => '{"models":[]}' };
        bodies.push(JSON.parse(init.body));
        return { status: 200, text: async () => '<html>' };
      };
    }
    const allowed = new Set(['9', '1']);
    const out = await rcReply(c.name === 'a long answer is cut' ? long : 'hi 1', 'SYSTEM', link, allowed, c.words);
    assert.equal(out, c.want, c.name);
    if (c.logs) assert.deepEqual(k.logs, c.logs, c.name);
    else assert.equal(k.logs.length, 1, c.name);
    const b = bodies[0];
    assert.equal(b.system, 'SYSTEM', c.name);
    assert.equal(b.stream, false);
    assert.deepEqual(plain(b.options), { num_predict: 220 });
    assert.ok(b.prompt.length <= 1000, c.name);
    if (c.reply !== 'not json') assert.equal(b.model, 'qwen2.5:3b-instruct', c.name);
  }
  // the state-record form of the call
  context({ 'GET http://ollama.test/api/tags': { models: [] }, 'POST http://ollama.test/api/generate': { response: 'ok 9' } });
  assert.equal(await rcReply('hi', { persona: 'S', link, allowed: new Set(['9']) }, 'tg'), 'ok 9');
});

test('model choices', () => {
  const small = [
    [['llama3:8b', 'llama3.2:3b'], 1],
    [['llama3:8b', 'mistral:7b'], 0],
    [['big:13b', 'x:3b'], 0],
    [['A:3B'], 0],
    [['m:70b', 'qwen3:1.7b'], 1],
    [['m:70b', 'gemma3n:e2b'], 1],
  ];
  for (const [names, want] of small) assert.equal(smallModelIndex(names), want, names.join(','));
  const reach = [
    [['llama3.2:3b', 'qwen2.5:3b'], 'qwen2.5:3b'],
    [['mistral', 'llama3.2:1b'], 'llama3.2:1b'],
    [['mistral', 'phi'], 'mistral'],
    [[], null],
  ];
  for (const [names, want] of reach) assert.equal(reachPick(names), want, names.join(','));
});
