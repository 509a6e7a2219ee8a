// The gate inside the real window: the shell's start-up with the wallet's page (and its
// driver area), WebKitGTK under the virtual display of the stage, the real dispatcher with an
// in-memory credential store, the fake rail on the port the page was built with.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { ethers } from 'ethers';
import { deployChain } from '../../fakes/chain.mjs';
import { startRail } from '../../fakes/rail.mjs';
import { root } from '../harness/sources.mjs';

const settings = JSON.parse(fs.readFileSync(path.join(root, 'tests/page/window/settings.window.json'), 'utf8'));
let chain;
let rail;
let tmp;

before(async () => {
  chain = await deployChain(process.env.CORVANE_CHAIN_URL);
  rail = await startRail({ chain, port: Number(new URL(settings.rail).port) });
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-window-'));
});
after(async () => {
  if (rail) await rail.close();
  if (chain) chain.provider.destroy();
  // WebKit's helper processes can outlive the probe by a moment and still write in its folders.
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

// The live WebKitWebProcess processes below `root` in the process tree.
function webProcessesBelow(root) {
  const parent = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8'); } catch (_) { continue; }
    const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (state !== 'Z') parent.set(Number(name), Number(ppid));
  }
  const found = [];
  for (const [pid, ppid] of parent) {
    let up = ppid;
    while (up !== root && parent.has(up)) up = parent.get(up);
    if (up !== root) continue;
    try { if (path.basename(fs.readlinkSync(`/proc/${pid}/exe`)) === 'WebKitWebProcess') found.push(pid); } catch (_) { /* gone */ }
  }
  return found;
}

test('create, lock and unlock inside the real window, a lock under an open confirm sends nothing; the page killed comes back to the unlocked account', async () => {
  const probe = process.env.CORVANE_PAGE_WINDOW_PROBE;
  assert.ok(probe && fs.existsSync(probe), 'CORVANE_PAGE_WINDOW_PROBE names the built probe');
  const child = spawn('timeout', ['120', probe, path.join(tmp, 'window.png'), '--hold'], {
    env: { ...process.env, XDG_DATA_HOME: tmp, XDG_CACHE_HOME: path.join(tmp, 'cache') },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let killed = [];
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const reports = {};
  const rl = readline.createInterface({ input: child.stdout });
  rl.on('line', async (line) => {
    const m = /^REPORT (\S+) (.*)$/.exec(line);
    if (!m) return;
    reports[m[1]] = JSON.parse(m[2]);
    // The flow is done and the page idle: its web process is killed once, and the page that
    // comes back ends the run.
    if (m[1] === 'held' && !killed.length) {
      killed = webProcessesBelow(child.pid);
      for (const pid of killed) process.kill(pid, 'SIGKILL');
      if (!killed.length) child.stdin.end('quit\n');
    }
    if (m[1] === 'reloaded' || m[1] === 'error') {
      reports.reloadedIn = webProcessesBelow(child.pid);
      child.stdin.end('quit\n');
    }
    if (m[1] === 'open') {
      const a = reports.open.address;
      await chain.mint(a, ethers.parseUnits('42.5', 18));
      rail.state.funded.add(a.toLowerCase());
    }
  });
  const code = await new Promise((r) => child.on('exit', (c) => r(c)));
  assert.equal(reports.error, undefined, JSON.stringify(reports.error) + '\n' + stderr);
  assert.equal(code, 0, stderr);
  assert.deepEqual(reports.gate, { welcome: true, legacy: false, bridgeLabel: 'Use device key' });
  assert.equal(reports.phrase.count, 24);
  assert.equal(reports.phrase.numbered, true);
  assert.equal(reports.phrase.doneDisabled, true);
  assert.ok(ethers.isAddress(reports.phrase.address));
  assert.deepEqual(reports.open, { account: 'main', address: reports.phrase.address, title: 'Overview', cards: 0 });
  assert.deepEqual(reports.locked, { accounts: ['main'] });
  assert.equal(reports.unlocked.wrong, 'That password does not open this account.');
  assert.equal(reports.unlocked.bal, '42.5');
  assert.equal(reports.unlocked.hdrBal, '42.5');
  assert.equal(reports.unlocked.title, 'Overview');
  assert.equal(reports.unlocked.address, reports.phrase.address);
  for (const k of reports.unlocked.stored) assert.match(k, /^kvd\./);
  // the lock closed the send's confirm as declined: nothing went to the chain
  const sendTo = ethers.getAddress('0x' + '5a'.repeat(10) + 'c3'.repeat(10));
  assert.deepEqual(reports.confirmLocked, {
    text: 'Send 2.5 NUVUSD to ' + sendTo + '?\nThis is a real on-chain transfer and cannot be undone.',
    focusInside: true, open: false, focus: 'gPassword',
  });
  assert.deepEqual(reports.confirmAfter, { out: 'Cancelled.', open: false });
  assert.equal(await chain.balance(sendTo), 0n);
  assert.equal(await chain.provider.getTransactionCount(reports.phrase.address), 0);
  assert.ok(reports.snapshot, 'snapshot taken');
  assert.ok(fs.statSync(path.join(tmp, 'window.png')).size > 0);
  assert.equal(killed.length, 1, 'one web process shows the page');
  assert.deepEqual(reports.reloaded, { account: 'main', address: reports.phrase.address, title: 'Overview' });
  assert.equal(reports.reloadedIn.length, 1);
  assert.notEqual(reports.reloadedIn[0], killed[0]);
  assert.match(stderr, /krell: the page's process crashed; loading the page again\n/);
});
