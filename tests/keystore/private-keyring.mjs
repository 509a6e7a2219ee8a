// A private session bus (no service is started on demand on it) and gnome-keyring on it, in a
// throwaway home whose login keyring is made and unlocked with a throwaway password: the real
// Secret Service for a test, touching nothing of the machine's own.
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const SERVICE = 'org.freedesktop.secrets';
export const LOGIN = '/org/freedesktop/secrets/collection/login';

// Ends when the process has ended, with how it ended.
export function ended(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve({ code: child.exitCode, signal: child.signalCode });
    else child.once('exit', (code, signal) => resolve({ code, signal }));
  });
}

// A dispatcher process on the keyring's bus and home, its accounts lock under that home; each
// call answers {ok} or {err}.
export function keyringDispatcher(keyring, env = keyring.env) {
  const harness = process.env.CORVANE_DISPATCH;
  if (!harness) throw new Error('CORVANE_DISPATCH names the dispatch harness');
  const child = spawn(harness, ['--store', 'secret-service', '--lock-root', keyring.env.HOME], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const waiting = new Map();
  let next = 1;
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const answer = JSON.parse(line);
    const w = waiting.get(answer.id);
    if (!w) return;
    waiting.delete(answer.id);
    delete answer.id;
    w(answer);
  });
  child.once('exit', () => { for (const w of waiting.values()) w({ err: 'dispatcher ended: ' + stderr }); });
  return {
    child,
    call(cmd, args) {
      return new Promise((resolve) => {
        const id = next++;
        waiting.set(id, resolve);
        child.stdin.write(JSON.stringify(args === undefined ? { cmd, id } : { cmd, args, id }) + '\n');
      });
    },
  };
}

export async function privateKeyring() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-keyring-'));
  const env = { PATH: process.env.PATH, LANG: 'C.UTF-8' };
  for (const [name, dir] of [['HOME', 'home'], ['XDG_DATA_HOME', 'data'], ['XDG_CONFIG_HOME', 'config'],
    ['XDG_CACHE_HOME', 'cache'], ['XDG_RUNTIME_DIR', 'runtime']]) {
    env[name] = path.join(scratch, dir);
    fs.mkdirSync(env[name], { mode: 0o700 });
  }
  const keyringPassword = crypto.randomBytes(18).toString('base64');

  const busCall = (...args) => spawnSync('dbus-send', ['--session', '--print-reply', ...args], { env, encoding: 'utf8' });
  const serviceOwned = () => {
    const out = busCall('--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', `string:${SERVICE}`);
    return out.status === 0 && /boolean true/.test(out.stdout);
  };
  // Polls the bus until the service's name is owned (or not); the daemon's end fails it at once.
  const untilOwned = async (want, daemon) => {
    for (;;) {
      if (serviceOwned() === want) return;
      if (want && daemon && daemon.exitCode !== null) throw new Error('the keyring daemon ended: ' + daemon.log());
      await new Promise((r) => setTimeout(r, 50));
    }
  };

  const config = path.join(scratch, 'bus.conf');
  fs.writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${scratch}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`);
  const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    readline.createInterface({ input: bus.stdout }).once('line', (address) => {
      env.DBUS_SESSION_BUS_ADDRESS = address.trim();
      resolve();
    });
    bus.once('exit', (code) => reject(new Error('dbus-daemon ended: ' + code)));
  });

  let daemon = null;
  const keyring = {
    env,
    busCall,
    // A keyring daemon that unlocks (on the first start: makes) the login keyring with the password.
    async start() {
      daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
        { env, stdio: ['pipe', 'ignore', 'pipe'] });
      let log = '';
      daemon.stderr.on('data', (d) => { log += d; });
      daemon.log = () => log;
      daemon.stdin.end(keyringPassword);
      await untilOwned(true, daemon);
    },
    async stop() {
      if (!daemon) return;
      daemon.kill('SIGTERM');
      await ended(daemon);
      daemon = null;
      await untilOwned(false);
    },
    // Locks a keyring (login unless named), as a time-out or a screen lock does.
    lock(collection = LOGIN) {
      const out = busCall(`--dest=${SERVICE}`, '/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.Lock', `array:objpath:${collection}`);
      if (out.status !== 0) throw new Error('cannot lock the keyring: ' + out.stderr);
    },
    // Ends the bus under everything connected to it, as a session's end does.
    async endBus() {
      bus.kill('SIGKILL');
      await ended(bus);
    },
    async close() {
      if (daemon) { daemon.kill('SIGTERM'); await ended(daemon); }
      bus.kill('SIGTERM');
      await ended(bus);
      fs.rmSync(scratch, { recursive: true, force: true });
    },
  };
  try {
    await keyring.start();
  } catch (e) {
    await keyring.close();
    throw e;
  }
  return keyring;
}
