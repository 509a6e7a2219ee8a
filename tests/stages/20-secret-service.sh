#!/usr/bin/env bash
# Runs the credential and account tests once more against a real Secret Service, then two
# dispatcher processes creating accounts at once: gnome-keyring on a private session bus, in a
# throwaway home whose login keyring is created and unlocked with a throwaway password. Then a
# running dispatcher against a keyring that is locked, and whose daemon ends and starts again,
# and one waiting on an unlock prompt when its bus, prompter or daemon ends (on a bus and in a
# home of that test's own, the prompt on a display of its own), and the shell (the window probe,
# when built) whose bus ends under such a prompt. Uses the release build in build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
tests=(credstore_tests account_tests)
for t in "${tests[@]}" corvane-dispatch; do
  [ -x "$build/bin/$t" ] || { echo "missing $build/bin/$t: build first" >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config \
       XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

# Everything below runs inside the private bus; dbus-run-session ends the bus when it returns.
stage_status=0
dbus-run-session -- bash -s "$root" "$build" "${tests[@]}" <<'SESSION' || stage_status=1
set -euo pipefail
root=$1 build=$2; shift 2
keyring_pid=
stop_keyring() {
  if [ -n "$keyring_pid" ]; then
    kill "$keyring_pid" 2>/dev/null || true
    wait "$keyring_pid" 2>/dev/null || true
  fi
}
trap stop_keyring EXIT

# The login keyring is created on first unlock; an empty password leaves no usable collection.
password=$(head -c 18 /dev/urandom | base64)
printf '%s' "$password" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>"$XDG_RUNTIME_DIR/keyring.log" &
keyring_pid=$!
unset password

has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
# waited for while the daemon runs, a minute at most: seconds on a busy machine
SECONDS=0
while [ "$SECONDS" -lt 60 ]; do
  has_owner && break
  kill -0 "$keyring_pid" 2>/dev/null || { cat "$XDG_RUNTIME_DIR/keyring.log" >&2; echo "gnome-keyring did not start" >&2; exit 1; }
  sleep 0.1
done
has_owner || { echo "the Secret Service did not appear on the bus" >&2; exit 1; }

export CORVANE_CREDSTORE=secret-service CORVANE_CREDSTORE_SCRATCH=1
status=0
for t in "$@"; do
  echo "-- $t against the Secret Service"
  "$build/bin/$t" --gtest_brief=1 || status=1
done
echo "-- two dispatchers at once against the Secret Service"
CORVANE_DISPATCH=$build/bin/corvane-dispatch node --test --test-force-exit "$root/tests/keystore/concurrent_create.test.mjs" || status=1
exit $status
SESSION
echo "-- a locked keyring, a keyring daemon that starts again under a running dispatcher, many calls in a row, a prompt whose bus, prompter or daemon ends"
probe=
[ -x "$build/bin/window_probe" ] && probe=$build/bin/window_probe
CORVANE_DISPATCH=$build/bin/corvane-dispatch CORVANE_WINDOW_PROBE=$probe node --test --test-force-exit --test-concurrency=1 \
  "$root/tests/keystore/keyring_daemon.test.mjs" "$root/tests/keystore/keyring_prompt.test.mjs" || stage_status=1
exit $stage_status
