// The bridge to the desktop shell: window.__KRELL__.core.invoke, present for the whole life of
// the page or never. Each pair (inKrellEarly/inKrell, inv/invoke) is one function under two names.

export function inKrellEarly() {
  const k = window.__KRELL__;
  return !!(k && k.core && typeof k.core.invoke === 'function');
}

// A command's JSON result; a failure rejects with the command's text.
export function inv(cmd, args) {
  return window.__KRELL__.core.invoke(cmd, args);
}

export const inKrell = inKrellEarly;
export const invoke = inv;
