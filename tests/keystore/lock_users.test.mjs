// The accounts lock of two users on one machine, in a private mount namespace (needs root and
// unshare): a password database of the test's own gives the two users their homes under /srv
// (the test's scratch folder, bound there), /tmp is a fresh tmpfs, and the dispatcher runs as each user in turn with neither HOME nor any XDG
// variable, as a service or a bare shell starts it, its memory store taking the user's lock as a
// store other processes see does. Each user's account changes go through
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
// In the password database too, but their homes are never made.
const HOMELESS = [{ name: 'cvlockc', uid: 4103 }];

// flock under /srv as a network file system answers it, chosen by FLOCK_UNDER_SRV: "enolck",
// ENOLCK for every file (no lock service); "write-only", EBADF for a file open for reading
// alone (NFSv4). Elsewhere, and otherwise, the real call.
const FLOCK_UNDER_SRV = `#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
int flock(int fd, int op) {
  char link[64], target[4096];
  const char* mode = getenv("FLOCK_UNDER_SRV");
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (mode && n > 0) {
    target[n] = 0;
    if (strncmp(target, "/srv/", 5) == 0) {
      if (strcmp(mode, "enolck") == 0) { errno = ENOLCK; return -1; }
      if (strcmp(mode, "write-only") == 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) { errno = EBADF; return -1; }
    }
  }
  int (*real)(int, int) = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  return real(fd, op);
}
`;

// Runs `steps` (lines of shell, each printing one line) in the namespace; gives the lines.
function inNamespace(steps) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-lock-users-'));
  try {
    fs.chmodSync(scratch, 0o755);
    const passwd = fs.readFileSync('/etc/passwd', 'utf8').trimEnd() + '\n' +
      [...USERS, ...HOMELESS].map((u) => `${u.name}:x:${u.uid}:${u.uid}::${HOMES}/${u.name}:/bin/sh`).join('\n') + '\n';
    fs.writeFileSync(path.join(scratch, 'passwd'), passwd);
    fs.writeFileSync(path.join(scratch, 'nolocks.c'), FLOCK_UNDER_SRV);
    const cc = spawnSync('cc', ['-shared', '-fPIC', '-o', path.join(scratch, 'nolocks.so'), path.join(scratch, 'nolocks.c'), '-ldl'], { encoding: 'utf8' });
    assert.equal(cc.status, 0, cc.stderr);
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
      'mkdir -p /run/user && mount -t tmpfs -o mode=0755 none /run/user',
      // /run/user/<uid> made for the user with the given mode
      `runtime() { mkdir -m "$2" /run/user/$1 && chown $1:$1 /run/user/$1; }`,
      // one create of one account as a user (uid, then any VAR=VALUE to set), in an otherwise
      // empty environment; prints its answer
      `as() { local uid=$1; shift; printf '%s\\n' '{"cmd":"account_create","args":{"name":"main","password":"password-1"}}' | ` +
        `setpriv --reuid="$uid" --regid="$uid" --clear-groups env -i PATH=/usr/bin:/bin "$@" ${HOMES}/corvane-dispatch --store memory --shared-lock --lock-wait-ms 2000; }`,
      // the same with flock failing under /srv
      `nolocks() { local uid=$1; shift; as "$uid" LD_PRELOAD=${HOMES}/nolocks.so ASAN_OPTIONS=verify_asan_link_order=0 FLOCK_UNDER_SRV=enolck "$@"; }`,
      // the same with flock refusing a file open for reading alone under /srv
      `nfs() { local uid=$1; shift; as "$uid" LD_PRELOAD=${HOMES}/nolocks.so ASAN_OPTIONS=verify_asan_link_order=0 FLOCK_UNDER_SRV=write-only "$@"; }`,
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

// Where the home's place cannot hold the lock, /run/user/<uid> does, if it is the user's alone.
test('without a home that can hold the lock, the user\'s runtime folder holds it', { skip: !canRun && 'needs root and unshare', timeout: 120000 }, () => {
  const [a] = USERS;
  const [c] = HOMELESS;
  const lockIn = (uid) => `stat -c '%u %a' /run/user/${uid}/corvane-wallet/accounts.lock 2>/dev/null || echo none`;
  const cases = [
    // [what, setup and create, the answer wanted, the lock file in /run/user]
    ['a home whose file system answers ENOLCK', [`runtime ${a.uid} 700`, `nolocks ${a.uid}`], created, `${a.uid} 600`, a.uid],
    ['a uid the password database does not know', ['runtime 4109 700', 'as 4109'], created, '4109 600', 4109],
    ['a home that does not exist', [`runtime ${c.uid} 700`, `as ${c.uid}`], created, `${c.uid} 600`, c.uid],
    ['an unknown uid and no runtime folder', ['as 4110'],
      (l) => /^\{"err":"the accounts cannot be locked for this change, so nothing was changed: user 4110: not in the password database"\}$/.test(l), 'none', 4110],
    ['ENOLCK and a runtime folder others may enter', [`runtime ${a.uid} 755`, `nolocks ${a.uid}`],
      (l) => /^\{"err":"the accounts cannot be locked for this change, so nothing was changed: \/srv\/cvlocka\/\.local\/share\/corvane-wallet\/accounts\.lock: No locks available; \/run\/user\/4101: not a folder of mode 0700 owned by this user"\}$/.test(l),
      'none', a.uid],
  ];
  for (const [what, steps, answered, lockFile, uid] of cases) {
    const lines = inNamespace([...steps, lockIn(uid)]);
    assert.equal(lines.length, 2, `${what}: ${lines.join('\n')}`);
    assert.ok(answered(lines[0]), `${what}: ${lines[0]}`);
    assert.equal(lines[1], lockFile, `${what}: the lock file`);
  }
});

// No runtime folder here: the home alone holds the lock.
test('a home that locks only a file open for writing holds the lock; one the user may only read serves as it can', { skip: !canRun && 'needs root and unshare', timeout: 120000 }, () => {
  const [a] = USERS;
  const lock = `$SCRATCH/${a.name}/.local/share/corvane-wallet/accounts.lock`;
  const cases = [
    // [what, the steps, the answer of the last create]
    ['a file system that refuses to lock a file open for reading', [`nfs ${a.uid}`], created],
    ['a lock file made before, that it refuses', [`as ${a.uid} >/dev/null`, `nfs ${a.uid}`], created],
    ['a lock file the user may only read', [`as ${a.uid} >/dev/null`, `chmod 0400 ${lock}`, `as ${a.uid}`], created],
  ];
  for (const [what, steps, answered] of cases) {
    const lines = inNamespace([...steps, `stat -c '%u %a' ${lock}`]);
    assert.equal(lines.length, 2, `${what}: ${lines.join('\n')}`);
    assert.ok(answered(lines[0]), `${what}: ${lines[0]}`);
    assert.match(lines[1], new RegExp(`^${a.uid} [46]00$`), `${what}: the lock file in the home`);
  }
});

test('another process holding the home\'s lock is waited for, never passed by the runtime folder', { skip: !canRun && 'needs root and unshare', timeout: 120000 }, () => {
  const [a] = USERS;
  const lock = `$SCRATCH/${a.name}/.local/share/corvane-wallet/accounts.lock`;
  const lines = inNamespace([
    `as ${a.uid} >/dev/null; runtime ${a.uid} 700`,
    `exec 9<${lock}; flock 9`,  // this shell holds the home's lock while the create runs
    `as ${a.uid}`,
    `flock -n /run/user/${a.uid}/corvane-wallet/accounts.lock true && echo free || echo held`,
  ]);
  assert.equal(lines.length, 2, lines.join('\n'));
  assert.equal(JSON.parse(lines[0]).err, 'another window of the wallet is changing the accounts, so nothing was changed: try again');
  assert.equal(lines[1], 'free', 'the runtime folder\'s lock let go with the refusal');
});

// A process that holds the lock for as long as its input stays open: hold UID [VAR=VALUE...]
// prints its first line once it holds it; release ends it.
const HOLD = [
  'mkfifo /tmp/hold.in /tmp/hold.out',
  `hold() { local uid=$1; shift; setpriv --reuid="$uid" --regid="$uid" --clear-groups env -i PATH=/usr/bin:/bin "$@" ` +
    `${HOMES}/corvane-dispatch --store memory --shared-lock --hold-accounts-lock </tmp/hold.in >/tmp/hold.out & ` +
    'exec 8>/tmp/hold.in 7</tmp/hold.out; read -r said <&7; echo "$said"; }',
  'release() { exec 8>&- 7<&-; wait; }',
];

// The home's lock fails for one process at the moment (a network file system's lock service
// restarting) and works for another: both meet at the runtime folder's all the same.
test('a home that fails for one process alone never splits the lock', { skip: !canRun && 'needs root and unshare', timeout: 120000 }, () => {
  const [a] = USERS;
  const noLocks = `LD_PRELOAD=$SCRATCH/nolocks.so ASAN_OPTIONS=verify_asan_link_order=0 FLOCK_UNDER_SRV=enolck`;
  const busy = (l) => l === '{"err":"another window of the wallet is changing the accounts, so nothing was changed: try again"}';
  const cases = [
    // [what, the holder's environment, how the other changes the accounts]
    ['held where the home fails, changed where it works', noLocks, `as ${a.uid}`],
    ['held where the home works, changed where it fails', '', `nolocks ${a.uid}`],
  ];
  for (const [what, holderEnv, change] of cases) {
    const lines = inNamespace([
      ...HOLD,
      `runtime ${a.uid} 700`,
      `as ${a.uid} >/dev/null`,
      `hold ${a.uid} ${holderEnv}`,
      change,
      'release',
      change,
    ]);
    assert.equal(lines.length, 3, `${what}: ${lines.join('\n')}`);
    assert.equal(lines[0], '{"held":"accounts-lock"}', what);
    assert.ok(busy(lines[1]), `${what}, while held: ${lines[1]}`);
    assert.ok(created(lines[2]), `${what}, once let go: ${lines[2]}`);
  }
});
