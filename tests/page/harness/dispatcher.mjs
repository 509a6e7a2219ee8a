// The real command dispatcher as a child process: one JSON request per line in, one JSON
// answer per line out, matched to its request by id.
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

// seeds: {entryName: text} placed in the memory store before the first request;
// failWrites: entry names whose every write then fails; lockedStore: every store operation
// fails as on a locked keyring. call('harness:clear-faults') ends both. keyringEnv: the
// environment of a real Secret Service (tests/keystore/private-keyring.mjs) to store in
// instead of the memory store, whose accounts lock is then kept under that environment's home.
// The memory store's lock is its process's own: no test takes the user's. recordFolder: the
// folder of the shell's record, shared by dispatchers given the same (else one of its own).
export function startDispatcher(bin, seeds = {}, failWrites = [], { lockedStore = false, keyringEnv = null, recordFolder = null } = {}) {
  const args = keyringEnv ? ['--store', 'secret-service', '--lock-root', keyringEnv.HOME] : ['--store', 'memory'];
  if (recordFolder) args.push('--record-folder', recordFolder);
  for (const [k, v] of Object.entries(seeds)) args.push('--seed', k + '=' + v);
  for (const entry of failWrites) args.push('--fail-write', entry);
  if (lockedStore) args.push('--locked-store');
  const child = spawn(bin, args, { stdio: ['pipe', 'pipe', 'pipe'], ...(keyringEnv ? { env: keyringEnv } : {}) });
  const waiting = new Map(); // id -> {resolve, reject}
  let nextId = 1;
  let stderr = '';
  let closed = false;
  child.stderr.on('data', (d) => { stderr += d; });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    let answer;
    try { answer = JSON.parse(line); } catch (_) { return; }
    const w = waiting.get(answer.id);
    if (!w) return;
    waiting.delete(answer.id);
    delete answer.id;
    w.resolve(answer);
  });
  child.on('exit', () => {
    closed = true;
    for (const w of waiting.values()) w.reject(new Error('dispatcher exited: ' + stderr));
    waiting.clear();
  });
  const calls = [];
  return {
    calls,
    // {ok: value} or {err: text}
    call(cmd, args) {
      if (closed) return Promise.reject(new Error('dispatcher exited: ' + stderr));
      calls.push({ cmd, args });
      return new Promise((resolve, reject) => {
        const id = nextId++;
        waiting.set(id, { resolve, reject });
        const req = args === undefined ? { cmd, id } : { cmd, args, id };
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
