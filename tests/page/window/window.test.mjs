// The gate inside the real window: the shell's start-up with the wallet's page (and its
// driver area), WebKitGTK under the virtual display of the stage, the real dispatcher with an
// in-memory credential store, the fake rail on the port the page was built with. The tables of a
// lease and of a Slack reply run the probe twice per row on a keyring of the row's own
// (gnome-keyring on a private bus), every process of the program ended by a signal in between;
// the fake Slack's relay goes through the shell, the fake local model listens on the port the
// page was built with.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import http from 'node:http';
import readline from 'node:readline';
import { ethers } from 'ethers';
import { deployChain } from '../../fakes/chain.mjs';
import { startRail } from '../../fakes/rail.mjs';
import { root } from '../harness/sources.mjs';
import { until } from '../harness/until.mjs';
import { privateKeyring } from '../../keystore/private-keyring.mjs';
import { startSlack } from '../../fakes/slack.mjs';
import { startOllama } from '../../fakes/ollama.mjs';

const settings = JSON.parse(fs.readFileSync(path.join(root, 'tests/page/window/settings.window.json'), 'utf8'));
let chain;
let rail;
let tmp;

before(async () => {
  // the page's fixed ports: one inside the ephemeral range may be held by any outgoing connection
  const [low, high] = fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number);
  for (const url of [settings.rail, settings.ollama]) {
    const port = Number(new URL(url).port);
    assert.ok(port < low || port > high, url + ' lies outside the ephemeral ports ' + low + '-' + high);
  }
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

// The live processes below `root` in the process tree.
function processesBelow(root) {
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
    if (up === root) found.push(pid);
  }
  return found;
}

// The live WebKitWebProcess processes below `root` in the process tree.
function webProcessesBelow(root) {
  return processesBelow(root).filter((pid) => {
    try { return path.basename(fs.readlinkSync(`/proc/${pid}/exe`)) === 'WebKitWebProcess'; } catch (_) { return false; }
  });
}

const alive = (pid) => {
  try { return !/^\S+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8')); } catch (_) { return false; }
};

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

// The node's JSON-RPC behind a route of the test's: `took(hash)` is called as the node answers a
// raw transaction, before that answer goes on to the page.
async function nodeRoute(rpcUrl, took) {
  const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*', 'Access-Control-Allow-Methods': 'POST, OPTIONS' };
  const server = http.createServer(async (req, res) => {
    if (req.method === 'OPTIONS') { res.writeHead(204, cors); res.end(); return; }
    let body = '';
    for await (const chunk of req) body += chunk;
    let text;
    try {
      text = await (await fetch(rpcUrl, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body })).text();
    } catch (_) {
      res.destroy();
      return;
    }
    const asked = [].concat(JSON.parse(body));
    const answered = [].concat(JSON.parse(text));
    for (const a of asked) {
      const r = answered.find((x) => x.id === a.id);
      if (a.method === 'eth_sendRawTransaction' && r && typeof r.result === 'string') took(r.result);
    }
    res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
    res.end(text);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: 'http://127.0.0.1:' + server.address().port, close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
}

// How long one start of the probe may run before its processes are killed.
const PROBE_BOUND_MS = 180000;

// One start of the probe with `scenario`, its reports gathered; `onReport(phase, data)` sees each.
// `tree`: the processes below the probe at its last report. With `hold` the page's quit waits
// for a "quit" on the probe's stdin.
function startProbe(scenario, env, onReport = () => {}, hold = false) {
  const probe = process.env.CORVANE_PAGE_WINDOW_PROBE;
  const args = [path.join(env.XDG_DATA_HOME, 'window.png'), '--scenario', scenario, ...(hold ? ['--hold'] : [])];
  const child = spawn(probe, args, { env, stdio: [hold ? 'pipe' : 'ignore', 'pipe', 'pipe'] });
  const run = { child, reports: {}, stderr: '', tree: [] };
  child.stderr.on('data', (d) => { run.stderr += d; });
  const bound = setTimeout(() => {
    run.stderr += '\n(' + scenario + ' ran past ' + PROBE_BOUND_MS + ' ms: killed)';
    endAll(run, 'SIGKILL').catch(() => { /* told by the test's own wait */ });
  }, PROBE_BOUND_MS);
  child.on('exit', () => clearTimeout(bound));
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const m = /^REPORT (\S+) (.*)$/.exec(line);
    if (!m) return;
    run.tree = processesBelow(child.pid);
    run.reports[m[1]] = JSON.parse(m[2]);
    onReport(m[1], run.reports[m[1]]);
  });
  run.ended = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  return run;
}

// Resolves with how the probe ended once none of `pids` (its processes) lives.
async function gone(run, pids = run.tree) {
  const how = await run.ended;
  await until(() => pids.every((pid) => !alive(pid)), 'every process of the program ended', 30000);
  return how;
}

// `signal` to the probe and every process below it at once; resolves once none of them lives.
async function endAll(run, signal) {
  const pids = [run.child.pid, ...processesBelow(run.child.pid)];
  for (const pid of pids) { try { process.kill(pid, signal); } catch (_) { /* gone */ } }
  await gone(run, pids);
  return pids.length;
}

// Moments after the node took a lease's payment at which every process of the program is ended.
const LEASE_KILLS = [['SIGKILL', 0], ['SIGTERM', 0], ['SIGKILL', 120], ['SIGTERM', 250], ['SIGKILL', 400], ['SIGTERM', 600],
  ['SIGKILL', 800], ['SIGTERM', 1000]];

test('a lease whose payment the node took: every process killed or terminated at moments after it, the next start knows the payment and registers it once', { timeout: 600000 }, async () => {
  assert.ok(process.env.CORVANE_PAGE_WINDOW_PROBE && fs.existsSync(process.env.CORVANE_PAGE_WINDOW_PROBE), 'CORVANE_PAGE_WINDOW_PROBE names the built probe');
  const owner = ethers.Wallet.createRandom().address.toLowerCase();
  const shownRpc = rail.state.config.rpcUrl;
  // every row runs; the rows that fail are told together
  const failed = [];
  for (const [n, [signal, ms]] of LEASE_KILLS.entries()) {
    const row = signal + ' ' + ms + ' ms after the node took the payment';
    const keyring = await privateKeyring();
    const dir = fs.mkdtempSync(path.join(tmp, 'lease-'));
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: keyring.env.DBUS_SESSION_BUS_ADDRESS, CORVANE_CREDSTORE: 'secret-service', CORVANE_PROBE_LOCK_ROOT: dir,
      XDG_DATA_HOME: dir, XDG_CACHE_HOME: path.join(dir, 'cache') };
    const offer = { id: 'of-kill-' + n, sub: 'bot' + n, parent: 'vesk', priceNuvusd: '3', term: 'day', ownerAddr: owner };
    rail.state.offers.splice(0, rail.state.offers.length, offer);
    const leasesOf = (h) => rail.state.leases.filter((l) => l.txHash === h).length;
    let first = null;
    let again = null;
    const hashes = [];
    let ending = null;
    const node = await nodeRoute(chain.rpcUrl, (hash) => {
      hashes.push(hash);
      if (ending) return;
      const end = () => endAll(first, signal);
      ending = ms === 0 ? end() : new Promise((r) => setTimeout(r, ms)).then(end);
    });
    rail.state.config.rpcUrl = node.url;
    try {
      first = startProbe('lease-pay', env, async (phase, data) => {
        if (phase !== 'open') return;
        await chain.fundGas(data.address, ethers.parseEther('1'));
        await chain.mint(data.address, ethers.parseUnits('10', 18));
        rail.state.funded.add(data.address.toLowerCase());
      });
      const firstEnd = await first.ended;
      assert.ok(ending, row + ': the payment reached the node\n' + JSON.stringify(first.reports) + '\n' + first.stderr);
      assert.ok((await ending) > 1, row + ': the program has its web processes');
      // the signal ended it: the page waits after its lease
      if (signal === 'SIGKILL') assert.equal(firstEnd.signal, 'SIGKILL', row);
      else assert.deepEqual(firstEnd, { code: 0, signal: null }, row + ': a termination ends the shell as a close does');
      assert.equal(first.reports.error, undefined, row + ': ' + JSON.stringify(first.reports.error));
      const address = first.reports.open.address;
      const [hash] = hashes;
      // a registration the rail had fully received when the program ended is answered first (the
      // turn lets its bytes, already in, be read)
      await new Promise((r) => setImmediate(r));
      const takes = () => rail.log.filter((e) => e.path === '/api/chiprent/take');
      await until(() => takes().every((e) => 'reply' in e), 'the rail\'s answer to a registration it took');
      // not registered yet: the next start's unlock registers what was paid and pays nothing more
      const registered = leasesOf(hash) === 1;
      again = startProbe(registered ? 'lease-look' : 'lease-again', env);
      const againEnd = await gone(again);
      assert.equal(again.reports.error, undefined, row + ': ' + JSON.stringify(again.reports.error) + '\n' + again.stderr);
      assert.equal(againEnd.code, 0, row + ': ' + again.stderr);
      if (!registered) assert.match(again.reports.registered.out, new RegExp('^✅ Leased bot' + n + '\\.vesk\\.quorl[^]*\\ntx ' + hash + '$'), row);
      assert.equal(leasesOf(hash), 1, row + ': the payment is registered once');
      assert.equal(rail.state.leases.filter((l) => l.renterAddr.toLowerCase() === address.toLowerCase()).length, 1, row + ': one lease');
      assert.deepEqual(hashes, [hash], row + ': nothing sent again');
      assert.equal(await chain.provider.getTransactionCount(address), 1, row + ': paid once');
      assert.equal(await chain.balance(address), ethers.parseUnits('7', 18), row);
    } catch (e) {
      failed.push(e.message.split('\n')[0]);
    } finally {
      for (const run of [first, again]) if (run && run.child.exitCode === null && run.child.signalCode === null) await endAll(run, 'SIGKILL');
      rail.state.config.rpcUrl = shownRpc;
      await node.close();
      await keyring.close();
    }
  }
  assert.deepEqual(failed, []);
});

// Moments after Slack took a reply at which every process of the program is ended.
const SLACK_KILLS = [['SIGKILL', 0], ['SIGTERM', 0], ['SIGKILL', 300], ['SIGTERM', 1000]];
const SLACK_NAME = 'walletdemo.vesk';
const SLACK_KEY = 'rk_walletdemo_vesk_window';
const SLACK_TOKEN = 'xoxb-window-1';

test('a Slack reply taken: every process killed or terminated at moments after it, the next start does not answer the message again', { timeout: 600000 }, async () => {
  assert.ok(process.env.CORVANE_PAGE_WINDOW_PROBE && fs.existsSync(process.env.CORVANE_PAGE_WINDOW_PROBE), 'CORVANE_PAGE_WINDOW_PROBE names the built probe');
  const slack = await startSlack({ tokens: { [SLACK_TOKEN]: { user_id: 'UBOT', team: 'Acme Ltd' } } });
  let model = null;
  const failed = [];
  try {
    model = await startOllama({ models: ['llama3.2:3b'], port: Number(new URL(settings.ollama).port) });
    model.state.respond = (b) => ({ status: 200, json: { response: 'Re: ' + b.prompt } });
    slack.channel('D1');
    rail.state.apiKeys[SLACK_NAME] = SLACK_KEY;
    rail.state.kb[SLACK_NAME] = { status: 'published', facts: ['We answer every message.'] };
    const postsTo = (text) => slack.state.posts.filter((p) => p.text === 'Re: ' + text).length;
    // a read of D1's history made after the log's `from`th call, answered
    const readSince = (from) => slack.log.slice(from).some((e) => e.method === 'conversations.history' && e.body.channel === 'D1' && e.reply);
    for (const [n, [signal, ms]] of SLACK_KILLS.entries()) {
      const row = signal + ' ' + ms + ' ms after Slack took the reply';
      // no digits: the reply's guard blocks numbers its facts do not hold
      const asked = 'window row ' + 'abcdefgh'[n] + ': answered before the end';
      const after = 'window row ' + 'abcdefgh'[n] + ': after the start';
      const keyring = await privateKeyring();
      const dir = fs.mkdtempSync(path.join(tmp, 'slack-'));
      const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: keyring.env.DBUS_SESSION_BUS_ADDRESS, CORVANE_CREDSTORE: 'secret-service', CORVANE_PROBE_LOCK_ROOT: dir,
        CORVANE_SLACK_BASE: slack.base, CORVANE_SLACK_CA_FILE: slack.caFile, XDG_DATA_HOME: dir, XDG_CACHE_HOME: path.join(dir, 'cache') };
      let first = null;
      let again = null;
      let ending = null;
      slack.state.before = (method, body) => {
        if (method !== 'chat.postMessage' || body.text !== 'Re: ' + asked || ending) return;
        // Slack takes the reply as this returns
        ending = ms === 0 ? endAll(first, signal) : new Promise((r) => setTimeout(r, ms)).then(() => endAll(first, signal));
      };
      try {
        let said = null;
        first = startProbe('slack-start', env, (phase) => {
          if (phase === 'error') said = Promise.resolve();
          if (phase !== 'running') return;
          // the channel's mark stands once a read after the start is answered; a reply that does
          // not come ends the run too
          const from = slack.log.length;
          said = until(() => readSince(from), 'a read of D1 after the start', 20000)
            .then(() => slack.say('D1', asked))
            .then(() => until(() => ending, 'the reply posted', 30000))
            .catch((e) => { endAll(first, 'SIGKILL'); throw e; });
        });
        const firstEnd = await first.ended;
        assert.equal(first.reports.error, undefined, row + ': ' + JSON.stringify(first.reports.error));
        await said;
        assert.ok(ending, row + ': the reply reached Slack');
        assert.ok((await ending) > 1, row + ': the program has its web processes');
        if (signal === 'SIGKILL') assert.equal(firstEnd.signal, 'SIGKILL', row);
        else assert.deepEqual(firstEnd, { code: 0, signal: null }, row + ': a termination ends the shell as a close does');
        assert.equal(postsTo(asked), 1, row + ': Slack took the reply');

        let resumed = null;
        again = startProbe('slack-again', env, (phase) => {
          if (phase === 'resumed') resumed = slack.log.length;
          if (phase === 'error') again.child.stdin.end('quit\n');
        }, true);
        await until(() => resumed !== null || again.reports.error || again.child.exitCode !== null, 'the channel resumed', 60000);
        assert.equal(again.reports.error, undefined, row + ': ' + JSON.stringify(again.reports.error) + '\n' + again.stderr);
        // a message after the start is answered: the run has read past the one answered before
        await until(() => readSince(resumed), 'a read of D1 after the resume', 20000);
        slack.say('D1', after);
        await until(() => postsTo(after), 'the answer after the start', 20000);
        assert.equal(postsTo(asked), 1, row + ': the message answered before the end is not answered again');
        assert.equal(postsTo(after), 1, row);
        again.child.stdin.end('quit\n');
        assert.equal((await gone(again)).code, 0, row + ': ' + again.stderr);
      } catch (e) {
        failed.push(e.message.split('\n')[0]);
      } finally {
        slack.state.before = null;
        for (const run of [first, again]) if (run && run.child.exitCode === null && run.child.signalCode === null) await endAll(run, 'SIGKILL');
        await keyring.close();
      }
    }
  } finally {
    await slack.close();
    if (model) await model.close();
  }
  assert.deepEqual(failed, []);
});
