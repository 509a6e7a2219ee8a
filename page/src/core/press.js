// One press at a time: an action that sends, claims, signs or pays runs once until it ends; its
// buttons take no press meanwhile, and a press on a button drawn anew for it is let go too.
const RUNNING = new Set();

// Runs `run` unless the action `key` is under way; the buttons (elements or ids) are disabled
// while it runs and enabled again when it ends, whichever way.
export async function onePress(key, buttons, run) {
  if (RUNNING.has(key)) return undefined;
  RUNNING.add(key);
  const list = (Array.isArray(buttons) ? buttons : [buttons])
    .map((b) => (typeof b === 'string' ? document.getElementById(b) : b))
    .filter((b) => b);
  for (const b of list) b.disabled = true;
  try {
    return await run();
  } finally {
    RUNNING.delete(key);
    for (const b of list) b.disabled = false;
  }
}
