// This installation's machine id: "kvd-" and a tag made once and kept in local storage, the
// same for every account on the computer; "kvd-local" where local storage fails.
const MACHINE_KEY = 'kvd.machine';

// Up to six base-36 characters after "0." of a random number in [0, 1).
export function machineTag(random) {
  return random.toString(36).slice(2, 8);
}

// The machine id once it has been made, else null: a read (the checklist's) makes none.
export function machineIdMade() {
  try {
    const tag = window.localStorage.getItem(MACHINE_KEY);
    return tag ? 'kvd-' + tag : null;
  } catch (_) {
    return 'kvd-local';
  }
}

export function machineId() {
  const made = machineIdMade();
  if (made) return made;
  try {
    const tag = machineTag(Math.random());
    window.localStorage.setItem(MACHINE_KEY, tag);
    return 'kvd-' + tag;
  } catch (_) {
    return 'kvd-local';
  }
}
