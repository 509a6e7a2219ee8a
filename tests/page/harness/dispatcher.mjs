// The real command dispatcher as a child process: one JSON request per line in, one JSON
// answer per line out, answered in order.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

export function dispatcherPath(root) {
  if (process.env.CORVANE_DISPATCH) return process.env.CORVANE_DISPATCH;
  for (const dir of ['build', 'build-page']) {
    const p = path.join(root, dir, 'bin', 'corvane-dispatch');
    if (fs.existsSync(p)) return p;
  }
  throw new Error('corvane-dispatch not found: build it or set CORVANE_DISPATCH');
}

// seeds: {entryName: text} placed in the memory store before the first request
export function startDispatcher(bin, seeds = {}) {
  const args = ['--store', 'memory'];
  for (const [k, v] of Object.entries(seeds)) args.push('--seed', k + '=' + v);
  const child = spawn(bin, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  const waiting = [];
  let stderr = '';
  let closed = false;
  child.stderr.on('data', (d) => { stderr += d; });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const w = waiting.shift();
    if (!w) return;
    try { w.resolve(JSON.parse(line)); } catch (e) { w.reject(new Error('bad dispatcher line: ' + line)); }
  });
  child.on('exit', () => {
    closed = true;
    while (waiting.length) waiting.shift().reject(new Error('dispatcher exited: ' + stderr));
  });
  const calls = [];
  return {
    calls,
    // {ok: value} or {err: text}
    call(cmd, args) {
      if (closed) return Promise.reject(new Error('dispatcher exited: ' + stderr));
      calls.push({ cmd, args });
      return new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        const req = args === undefined ? { cmd } : { cmd, args };
        child.stdin.write(JSON.stringify(req) + '\n');
      });
    },
    async value(cmd, args) {
      const r = await this.call(cmd, args);
      if ('err' in r) throw new Error(r.err);
      return r.ok;
    },
    stop() {
      if (closed) return Promise.resolve();
      return new Promise((done) => { child.once('exit', () => done()); child.stdin.end(); setTimeout(() => child.kill('SIGKILL'), 2000).unref(); });
    },
  };
}
