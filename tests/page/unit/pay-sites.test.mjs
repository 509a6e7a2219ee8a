// The payment sites as the page's modules declare them: every payOnChain call that registers
// its payment at the rail names the item it pays for, so that a registration refused keeps the
// payment for the next press to register rather than pay again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as espree from 'espree';
import { pageSrc } from '../harness/sources.mjs';

function modules(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((d) => {
    const p = path.join(dir, d.name);
    if (d.isDirectory()) return modules(p);
    return d.name.endsWith('.js') ? [p] : [];
  });
}

function walk(node, visit) {
  if (!node || typeof node.type !== 'string') return;
  visit(node);
  for (const [k, v] of Object.entries(node)) {
    if (k === 'parent') continue;
    if (Array.isArray(v)) for (const x of v) walk(x, visit);
    else if (v && typeof v === 'object') walk(v, visit);
  }
}

const keyName = (p) => (p.key && (p.key.name || p.key.value)) || null;

// Every payOnChain call of a source: {line, fields (its declaration's own keys), literal}.
function paySites(text) {
  const ast = espree.parse(text, { ecmaVersion: 'latest', sourceType: 'module', loc: true });
  const sites = [];
  walk(ast, (n) => {
    if (n.type !== 'CallExpression' || n.callee.type !== 'Identifier' || n.callee.name !== 'payOnChain') return;
    const arg = n.arguments[0];
    const literal = !!arg && arg.type === 'ObjectExpression';
    const fields = literal ? arg.properties.filter((p) => p.type === 'Property').map(keyName) : [];
    sites.push({ line: n.loc.start.line, fields, literal });
  });
  return sites;
}

// The sites of a source that register and name no item (or cannot be read as a declaration).
function unnamed(text) {
  return paySites(text).filter((s) => !s.literal || (s.fields.includes('register') && !s.fields.includes('item')));
}

test('the check finds a registering site that names no item, and passes one that names it', () => {
  const cases = [
    ['registers, names no item', "payOnChain({ kind: 'k', out, register: () => ({ path: '/x' }) });", 1],
    ['registers, names its item', "payOnChain({ kind: 'k', out, item: () => 'x', register: () => ({ path: '/x' }) });", 0],
    ['registers nothing', "payOnChain({ kind: 'send', out, quote: async () => ({}) });", 0],
    ['a declaration built elsewhere', 'payOnChain(site);', 1],
  ];
  for (const [name, src, n] of cases) assert.equal(unnamed(src).length, n, name);
});

test('every payment site of the page that registers names its item', () => {
  const files = modules(pageSrc).filter((f) => !f.endsWith(path.join('core', 'payment.js')));
  const found = files.flatMap((f) => paySites(fs.readFileSync(f, 'utf8')).map((s) => ({ file: path.relative(pageSrc, f), ...s })));
  const registering = found.filter((s) => s.fields.includes('register')).map((s) => s.file);
  // the sites that register: the store (names and seats), compose, the chip move, the stake,
  // the funding, the lease and the chip sale
  assert.deepEqual(registering.sort(), ['market/market.js', 'market/market.js', 'market/spend.js', 'market/stake.js',
    'names/compose.js', 'names/move.js', 'names/store.js']);
  const bad = files.flatMap((f) => unnamed(fs.readFileSync(f, 'utf8')).map((s) => path.relative(pageSrc, f) + ':' + s.line));
  assert.deepEqual(bad, []);
});
