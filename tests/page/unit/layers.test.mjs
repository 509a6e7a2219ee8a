// The page's modules: every import points down the folders (core, then the gate and the shell,
// then identity, names, market and reach, then the entry), and no module reaches itself again
// through its imports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'page', 'src');
const LEVEL = { core: 0, gate: 1, shell: 1, identity: 2, names: 3, market: 4, reach: 5, 'main.js': 6 };

function modules(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((d) => {
    const p = path.join(dir, d.name);
    if (d.isDirectory()) return modules(p);
    return d.name.endsWith('.js') ? [path.relative(SRC, p)] : [];
  });
}

// module -> the page modules it imports (or exports from)
function importGraph() {
  const graph = new Map();
  for (const m of modules(SRC)) {
    const text = fs.readFileSync(path.join(SRC, m), 'utf8');
    const targets = [...text.matchAll(/^(?:import|export)\b[^;]*?\bfrom\s+'(\.{1,2}\/[^']+)'/gms)]
      .map((x) => path.normalize(path.join(path.dirname(m), x[1])));
    graph.set(m, targets);
  }
  return graph;
}

const levelOf = (m) => LEVEL[m.split(path.sep)[0]];

test('every import of the page points down its folders', () => {
  const up = [];
  for (const [m, targets] of importGraph()) {
    assert.notEqual(levelOf(m), undefined, m + ' stands in no known folder');
    for (const t of targets) {
      const same = m.split(path.sep)[0] === t.split(path.sep)[0];
      if (!same && !(levelOf(t) < levelOf(m))) up.push(m + ' -> ' + t);
    }
  }
  assert.deepEqual(up, []);
});

test('no module of the page imports itself through others', () => {
  const graph = importGraph();
  const circles = [];
  const state = new Map();
  const visit = (m, trail) => {
    if (state.get(m) === 'done') return;
    if (state.get(m) === 'open') { circles.push(trail.slice(trail.indexOf(m)).concat(m).join(' -> ')); return; }
    state.set(m, 'open');
    for (const t of graph.get(m) || []) visit(t, trail.concat(m));
    state.set(m, 'done');
  };
  for (const m of graph.keys()) visit(m, []);
  assert.deepEqual(circles, []);
});
