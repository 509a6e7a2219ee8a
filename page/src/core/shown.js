// The account the page shows and each view's latest ask. A view writes an answer only while it
// answers that view's latest ask and the account that asked is still shown; what cannot be asked
// for again (a payment's texts, a single-use card) is kept for its own account instead and
// written when that account is shown again. Page memory only: nothing here is stored.

let SHOWN = null;
// Counts the changes of account shown.
let EPOCH = 0;
// view -> the number of its latest ask
const LATEST = new Map();
// account -> Map(key -> write): what its asks brought back while another account was shown
const KEPT = new Map();
// The number of the showing whose kept writes run now; 0 when none do.
let REPLAYS = 0;
let REPLAYING = 0;

export function shownAccount() {
  return SHOWN;
}

// The gate's one call when the account shown changes to `name` (null: none): `leave` empties
// what the views showed of the one before, then what was kept for `name` is written.
// False when `name` is already shown.
export function showAccount(name, leave) {
  if (name === SHOWN) return false;
  SHOWN = name;
  EPOCH += 1;
  if (leave) leave();
  const kept = KEPT.get(name);
  if (kept) {
    KEPT.delete(name);
    REPLAYS += 1;
    REPLAYING = REPLAYS;
    try {
      for (const write of kept.values()) write();
    } finally {
      REPLAYING = 0;
    }
  }
  return true;
}

// While the texts kept for the account shown are written back, a number of that showing's own
// (0 otherwise): one line may carry the kept texts of two actions, and a writer that replaces
// the line's text keeps standing what another wrote there in the same showing.
export function keptWriting() {
  return REPLAYING;
}

// A new ask of `view` (a name of the view's own; none for an ask that belongs only to the
// account shown). An ask gives:
//   account          the account shown when it was made
//   live()           it is still its view's latest ask and its account has stayed shown
//   latest()         it is still its view's latest ask, whichever account is shown
//   keep(key, write) runs `write` now while its account is shown, else keeps it (the last one
//                    per key) until that account is shown again
export function ask(view) {
  let n = 0;
  if (view) {
    n = (LATEST.get(view) || 0) + 1;
    LATEST.set(view, n);
  }
  const epoch = EPOCH;
  const account = SHOWN;
  return {
    account,
    live: () => epoch === EPOCH && (!view || LATEST.get(view) === n),
    latest: () => !view || LATEST.get(view) === n,
    keep(key, write) {
      if (account === SHOWN) { write(); return; }
      if (account === null) return;
      let kept = KEPT.get(account);
      if (!kept) KEPT.set(account, (kept = new Map()));
      kept.delete(key);
      kept.set(key, write);
    },
  };
}
