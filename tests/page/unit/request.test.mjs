// Outside requests with a bound, against loopback servers that answer, stall before the head,
// or stall in the middle of the body.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import '../harness/node-page.mjs';
import { listenLoopback } from '../../fakes/listen.mjs';
import { TIMEOUTS, fetchJson, isUnanswered, notJsonText, timeoutText, withTimeout } from '../../../page/src/core/request.js';
import { makeProvider } from '../../../page/src/core/rail.js';

let server;

before(async () => {
  server = await listenLoopback(http.createServer((req, res) => {
    if (req.url === '/ok') { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end('{"ok":true}'); return; }
    if (req.url === '/page') { res.writeHead(502, { 'Content-Type': 'text/html' }); res.end('<html>bad gateway</html>'); return; }
    if (req.url === '/portal') { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end('<html>sign in to the network</html>'); return; }
    if (req.url === '/half') { res.writeHead(200, { 'Content-Type': 'application/json' }); res.write('{"ok":'); return; }
    // '/never': read and never answered
  }), 0, (port) => ({ url: 'http://127.0.0.1:' + port }));
});
after(async () => { if (server) await server.close(); });

test('a reply within the bound is read as JSON', async () => {
  assert.deepEqual(await fetchJson(server.url + '/ok', undefined, 60000), { ok: true });
});

test('a request that never reached its host says which host; one that did keeps its own failure', async () => {
  const closed = http.createServer();
  await new Promise((r) => closed.listen(0, '127.0.0.1', r));
  const port = closed.address().port;
  await new Promise((r) => closed.close(r));
  await assert.rejects(fetchJson('http://127.0.0.1:' + port + '/api/config', undefined, 60000),
    { message: 'could not reach 127.0.0.1:' + port + ': check the connection' });
});

test('an answer that is not JSON is told in words, with its host and status, and still as a SyntaxError', async () => {
  const host = new URL(server.url).host;
  await assert.rejects(fetchJson(server.url + '/page', undefined, 60000), (e) => e instanceof SyntaxError &&
    e.message === host + ' answered with a page, not its own reply (HTTP 502) — try again in a moment' && isUnanswered(e));
});

test('a chain read answered with a page, not JSON-RPC, is told in words with its status', async () => {
  for (const [path, status] of [['/portal', 200], ['/page', 502]]) {
    const p = makeProvider({ chainId: 137, rpcUrl: server.url + path });
    try {
      await assert.rejects(p.getBalance('0x0000000000000000000000000000000000000001'), (e) => {
        assert.equal(e.message, notJsonText('the chain node', status));
        return true;
      });
    } finally {
      p.destroy();
    }
  }
});

test('a server that stalls, before its head or within its body, fails with the time-out text', async () => {
  for (const path of ['/never', '/half']) {
    await assert.rejects(fetchJson(server.url + path, { method: 'POST', body: '{}' }, 200), { message: 'no answer within 0.2 s' }, path);
  }
});

test('an abort of the caller\'s signal ends the request, without the time-out text', async () => {
  const ctl = new AbortController();
  const pending = fetchJson(server.url + '/never', undefined, 60000, ctl.signal);
  ctl.abort();
  await assert.rejects(pending, (e) => e.message !== timeoutText(60000));
  const gone = new AbortController();
  gone.abort();
  await assert.rejects(fetchJson(server.url + '/ok', undefined, 60000, gone.signal), (e) => e.name === 'AbortError');
});

test('withTimeout passes an outcome through and bounds one that never comes', async () => {
  assert.equal(await withTimeout(Promise.resolve('relayed'), 1000), 'relayed');
  await assert.rejects(withTimeout(Promise.reject(new Error('network: x')), 1000), { message: 'network: x' });
  await assert.rejects(withTimeout(new Promise(() => {}), 50), { message: 'no answer within 0.05 s' });
});

test('the long poll\'s bound leaves a margin over its 25 s', () => {
  assert.ok(TIMEOUTS.telegramPoll > 25000);
  assert.ok(TIMEOUTS.slack > 30000, 'above the relay\'s own bound');
});
