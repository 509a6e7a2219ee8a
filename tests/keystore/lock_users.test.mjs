// The accounts lock of two users on one machine, in a private mount namespace (needs root and
// unshare): a password database of the test's own gives the two users their homes under /srv
// (the test's scratch folder, bound there), /tmp is a fresh tmpfs, and the dispatcher runs as each user in turn with neither HOME nor any XDG
// variable, as a service or a bare shell starts it. Each user's account changes go through
// whatever the other did first, and a read-only data folder holding the lock blocks nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const harness = process.env.CORVANE_DISPATCH;
const canRun = process.getuid && process.getuid() === 0 && spawnSync('unshare', ['--mount', 'true']).status === 0;

const HOMES = '/srv';
const USERS = [{ name: 'cvlocka', uid: 4101 }, { name: 'cvlockb', uid: 4102 }];

// Runs `steps` (lines of shell, each printing one line) in the namespace; gives the lines.
function inNamespace(steps) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-lock-users-'));
  try {
    fs.chmodSync(scratch, 0o755);
    const passwd = fs.readFileSync('/etc/passwd', 'utf8').trimEnd() + '\n' +
      USERS.map((u) => `${u.name}:x:${u.uid}:${u.uid}::${HOMES}/${u.name}:/bin/sh`).join('\n') + '\n';
    fs.writeFileSync(path.join(scratch, 'passwd'), passwd);
    // the dispatcher is copied in: /tmp is covered in the namespace, and the build's folders
    // need not be open to the test's users
    fs.copyFileSync(harness, path.join(scratch, 'corvane-dispatch'));
    fs.chmodSync(path.join(scratch, 'corvane-dispatch'), 0o755);
    for (const u of USERS) {
      fs.mkdirSync(path.join(scratch, u.name), { mode: 0o700 });
      fs.chownSync(path.join(scratch, u.name), u.uid, u.uid);
    }
    const script = [
      'set -u',
      `mount --bind ${scratch} ${HOMES}`,
      `mount --bind ${HOMES}/passwd /etc/passwd`,
      'mount -t tmpfs -o mode=1777 none /tmp',
      // one create of one account as a user (uid, then any VAR=VALUE to set), in an otherwise
      // empty environment; prints its answer
      `as() { local uid=$1; shift; printf '%s\\n' '{"cmd":"account_create","args":{"name":"main","password":"password-1"}}' | ` +
        `setpriv --reuid="$uid" --regid="$uid" --clear-groups env -i PATH=/usr/bin:/bin "$@" ${HOMES}/corvane-dispatch --store memory --lock-wait-ms 2000; }`,
      ...steps.map((s) => s.replaceAll('$SCRATCH', HOMES)),
    ].join('\n');
    const out = spawnSync('unshare', ['--mount', '--propagation', 'private', 'bash', '-c', script], { encoding: 'utf8', timeout: 60000 });
    assert.equal(out.status, 0, out.stderr);
    return out.stdout.split('\n').filter(Boolean);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

const created = (line) => /^\{"ok":\{"address":"0x[0-9a-fA-F]{40}","phrase":"/.test(line);

test('each user locks a place of their own, however the other started first', { skip: !canRun && 'needs root and unshare', timeout: 120000 }, () => {
  const [a, b] = USERS;
  const lines = inNamespace([
    `as ${a.uid}`,
    `as ${b.uid}`,
    `as ${a.uid}`,
    `stat -c '%u %a' $SCRATCH/${a.name}/.local/share/corvane-wallet $SCRATCH/${b.name}/.local/share/corvane-wallet`,
    'ls -A /tmp | wc -l',
  ]);
  assert.equal(lines.length, 6, lines.join('\n'));
  lines.slice(0, 3).forEach((l, i) => assert.ok(created(l), `create ${i + 1}: ${l}`));
  assert.deepEqual(lines.slice(3, 5), [`${a.uid} 700`, `${b.uid} 700`], 'in each home, for its user alone');
  assert.equal(lines[5], '0', 'nothing in the folder every user shares');
});

test('a read-only data folder that holds the lock file blocks no change; a folder others may write is refused', { skip: !canRun && 'needs root and unshare', timeout: 120000 }, () => {
  const [a, b] = USERS;
  const folder = (u) => `$SCRATCH/${u.name}/.local/share/corvane-wallet`;
  const home = (u) => `HOME=$SCRATCH/${u.name}`;  // the home the password database gives as well
  const lines = inNamespace([
    `as ${a.uid} ${home(a)} >/dev/null`,
    `mount --bind ${folder(a)} ${folder(a)} && mount -o remount,bind,ro ${folder(a)}`,
    `touch ${folder(a)}/probe 2>/dev/null && echo writable || echo read-only`,
    `as ${a.uid} ${home(a)}`,
    `as ${b.uid} ${home(b)} >/dev/null; chmod 0777 ${folder(b)}`,
    `as ${b.uid} ${home(b)}`,
  ]);
  assert.equal(lines.length, 3, lines.join('\n'));
  assert.equal(lines[0], 'read-only');
  assert.ok(created(lines[1]), 'read-only: ' + lines[1]);
  assert.match(JSON.parse(lines[2]).err,
    /^the accounts cannot be locked for this change, so nothing was changed: \/srv\/cvlockb\/\.local\/share\/corvane-wallet: the folder is not this user's alone$/);
});
