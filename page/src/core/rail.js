// Rail conventions: configuration and chain provider, requests and replies, name forms,
// name keys and the challenge exchange.
import { FetchRequest, JsonRpcProvider, Network, ZeroAddress, verifyMessage } from 'ethers';
import { inKrell, invoke } from './bridge.js';
import { TIMEOUTS, fetchJson, fetchRead, isUnanswered, parseAnswer } from './request.js';
import { RAIL, SETTINGS } from './settings.js';
import { errText } from './helpers.js';

export let CFG = null;
export let provider = null;

// ethers' request function for the chain node with the whole answer, headers and body, read
// within `ms`: a body that stops after the headers fails the read as the node's answer cut off.
function nodeGetUrl(ms) {
  return async (req, signal) => {
    const ctl = new AbortController();
    if (signal) signal.addListener(() => ctl.abort());
    let headers = null;
    try {
      return await fetchRead(req.url, { method: req.method, headers: Array.from(req), body: req.body || undefined }, ms, ctl.signal, async (r) => {
        headers = {};
        r.headers.forEach((v, k) => { headers[k.toLowerCase()] = v; });
        const body = new Uint8Array(await r.arrayBuffer());
        // a page in place of JSON-RPC (a portal's, a gateway's) is told in words; a rate limit's goes to the library's retry
        if (r.status !== 429) {
          const text = new TextDecoder().decode(body);
          if (!/^\s*[[{]/.test(text)) parseAnswer(text, 'the chain node', r.status);
        }
        return { statusCode: r.status, statusMessage: r.statusText, headers, body };
      });
    } catch (e) {
      if (e instanceof SyntaxError) throw e;
      throw headers && !ctl.signal.aborted ? new Error("the chain node's answer was cut off (" + errText(e) + ')', { cause: e }) : e;
    }
  };
}

// A provider bound to the node the rail names and to nothing else: the network is a plain
// record (no built-in plug-ins, so no outside fee or gas-station lookups) and never detected.
export function makeProvider(c) {
  const id = Number(c && c.chainId);
  const chainId = Number.isSafeInteger(id) && id > 0 ? id : 137;
  const net = new Network('rail-chain-' + chainId, chainId);
  // no short-lived read cache: a payment right after another must read the new nonce
  const opts = { staticNetwork: net, cacheTimeout: -1 };
  const poll = Number(SETTINGS.chainPollMs);
  if (poll > 0) opts.pollingInterval = poll;
  const url = c && typeof c.rpcUrl === 'string' && c.rpcUrl ? c.rpcUrl : null;
  if (url) {
    const node = new FetchRequest(url);
    node.timeout = TIMEOUTS.chain;
    node.getUrlFunc = nodeGetUrl(TIMEOUTS.chain);
    return new JsonRpcProvider(node, net, opts);
  }
  const p = new JsonRpcProvider('http://invalid.localhost', net, opts);
  p._send = async () => { throw new Error('the rail configuration names no chain node (rpcUrl)'); };
  return p;
}

// What runs once a configuration read succeeds (a view that could not read it reads again).
const CONFIG_READ = [];

export function onConfigRead(fn) {
  CONFIG_READ.push(fn);
}

export async function cfg() {
  if (CFG) return CFG;
  const c = await fetchJson(RAIL + '/api/config', undefined, TIMEOUTS.rail);
  CFG = c;
  provider = makeProvider(c);
  for (const fn of CONFIG_READ) Promise.resolve().then(fn).catch(() => {});
  return CFG;
}

// Recipients nothing sent to can ever be spent from: the zero address and the network's own
// contracts the configuration names.
const OWN_CONTRACTS = ['nuvusd', 'registry', 'agentsV2_2'];
export const ZERO_RECIPIENT = 'that is the zero address: what is sent there cannot be spent';
export const CONTRACT_RECIPIENT = "that address is the network's own contract: what is sent there cannot be spent";

// Why `address` is refused as a recipient under the configuration `c`, or null.
export function unspendableRecipient(address, c) {
  const a = String(address).toLowerCase();
  if (a === ZeroAddress) return ZERO_RECIPIENT;
  const own = OWN_CONTRACTS.some((k) => c && typeof c[k] === 'string' && c[k].toLowerCase() === a);
  return own ? CONTRACT_RECIPIENT : null;
}

export function enc(s) {
  return encodeURIComponent(String(s));
}

function railHeaders(key, json) {
  const h = {};
  if (json) h['Content-Type'] = 'application/json';
  if (key) h.Authorization = 'Bearer ' + key;
  return h;
}

// A decimal text that a request body carries as a bare JSON number, digit for digit: a number of
// the page's own is written in exponent form below 1e-6 and from 1e21 up.
export class PlainNumber {
  constructor(text) {
    if (!/^-?[0-9]+(\.[0-9]+)?$/.test(String(text))) throw new Error('not a plain decimal: ' + text);
    this.text = String(text);
  }
}

function railBody(body) {
  if (!body || typeof body !== 'object') return '{}';
  const out = {};
  for (const [k, v] of Object.entries(body)) if (v !== undefined && v !== null) out[k] = v;
  const bare = [];
  const text = JSON.stringify(out, (_k, v) => (v instanceof PlainNumber ? '\u0000' + (bare.push(v.text) - 1) : v));
  return bare.length ? text.replace(/"\\u0000([0-9]+)"/g, (_m, i) => bare[Number(i)]) : text;
}

// GET RAIL + path; the reply is read as JSON whatever the HTTP status.
export async function railGet(path, key) {
  return fetchJson(RAIL + path, key ? { headers: railHeaders(key, false) } : undefined, TIMEOUTS.rail);
}

// POST RAIL + path with a JSON body.
export async function railPost(path, body, key) {
  return fetchJson(RAIL + path, { method: 'POST', headers: railHeaders(key, true), body: railBody(body) }, TIMEOUTS.rail);
}

// An optional read: every failure is null.
export async function railMaybe(path, key) {
  try { return await railGet(path, key); } catch (_) { return null; }
}

// The rail's refusal as an error whose message is the code or text, keeping the reply.
export class RailRefusal extends Error {
  constructor(text, reply) {
    super(String(text));
    this.name = 'RailRefusal';
    this.reply = reply;
  }
}

export function refusalText(reply, fallback, messageFirst) {
  const r = reply && typeof reply === 'object' ? reply : {};
  if (messageFirst && r.message) return String(r.message);
  if (r.error) return String(r.error);
  return fallback;
}

// An action is done only when the reply says ok true; otherwise it fails with the refusal.
export function railOk(reply, fallback, messageFirst) {
  if (reply && typeof reply === 'object' && reply.ok === true) return reply;
  throw new RailRefusal(refusalText(reply, fallback, messageFirst), reply);
}

export async function railAction(path, body, fallback, opts) {
  const o = opts || {};
  return railOk(await railPost(path, body, o.key), fallback, o.messageFirst);
}

// A read of RAIL + path: a reply that carries `error` is the rail's refusal and fails the read
// with it, so that no view takes it for an answer (an empty list, a state).
export async function railRead(path, key) {
  const r = await railGet(path, key);
  if (r && typeof r === 'object' && r.error) throw new RailRefusal(refusalText(r), r);
  return r;
}

// Typed network names: trimmed, lower-cased, one trailing ".quorl" removed.
export function normName(s) {
  return String(s === null || s === undefined ? '' : s).trim().toLowerCase().replace(/\.quorl$/, '');
}

// Strict forms keep only a-z, 0-9 and "-" after lower-casing; the store's query removes the
// suffix first, the other strict fields do not (a typed suffix loses only its point).
export function strictName(s) {
  return String(s === null || s === undefined ? '' : s).toLowerCase().replace(/[^a-z0-9-]/g, '');
}

export function storeQueryName(s) {
  return normName(s).replace(/[^a-z0-9-]/g, '');
}

// Names taken from rail records lose a trailing ".quorl" and nothing else.
export function railName(s) {
  return String(s === null || s === undefined ? '' : s).replace(/\.quorl$/i, '');
}

// The name's rail API key from the credential store: null only when nothing is stored (the
// store's empty answer). A read the store fails (a locked keyring, say) throws, with the store's
// text, so that no site takes a keychain it cannot read for a name without a key.
export async function nameKey(name) {
  return storedKey(normName(name));
}

// The same for a name already normalised (normalising twice would drop a second ".quorl").
export async function storedKey(name) {
  if (!inKrell()) return null;
  let k;
  try {
    k = await invoke('apikey_get', { name: String(name) });
  } catch (e) {
    throw new Error(keychainUnreadText(name, e), { cause: e });
  }
  return typeof k === 'string' && k ? k : null;
}

export function keychainUnreadText(name, e) {
  return 'The key for "' + name + '" could not be read from this computer\'s keychain, so nothing was sent: ' + errText(e);
}

// The refusal of a signed request whose account is no longer the one unlocked: it acts for the
// account that pressed, so another one's key signs nothing for it and its signature is not sent.
export const ACCOUNT_CHANGED = 'another account was unlocked before this was signed — nothing was signed or sent';

function sameAddress(a, b) {
  return typeof a === 'string' && typeof b === 'string' && a.toLowerCase() === b.toLowerCase();
}

// The challenge exchange: ask, sign the message exactly as received, act with nonce and
// signature. `ask` is {method: 'POST', path, body} or {method: 'GET', path} (query included);
// `act` is {path, body, fallback, messageFirst}. `progress` gets the step texts of the flow.
// The signing address is read first, at the press: the exchange signs only while that account
// is unlocked, and sends only a signature that recovers to it (a locked wallet fails at the
// signing step with the command's text). An act whose reply was never read fails with
// `mayBeDone` set.
export async function challengeExchange(ask, act, progress) {
  const step = typeof progress === 'function' ? progress : () => {};
  const fromRead = new Promise((go) => go(invoke('signer_address')));
  fromRead.catch(() => {});
  const ch = ask.method === 'GET' ? await railGet(ask.path) : await railPost(ask.path, ask.body || {});
  const c = ch && typeof ch === 'object' ? ch : {};
  if (c.nonce === undefined || c.nonce === null || c.nonce === '') {
    throw new RailRefusal(c.error ? String(c.error) : 'challenge_failed', c);
  }
  step('sign', c);
  const from = await fromRead;
  const now = await invoke('signer_address');
  if (now && !sameAddress(now, from)) throw new Error(ACCOUNT_CHANGED);
  const signature = await invoke('signer_sign_message', { message: c.message });
  if (!sameAddress(verifyMessage(c.message, signature), from)) throw new Error(ACCOUNT_CHANGED);
  step('act', c);
  const body = Object.assign({}, act.body || {}, { nonce: c.nonce, signature });
  let reply;
  try {
    reply = await railPost(act.path, body);
  } catch (e) {
    // the act was sent and no reply read: the rail may have done it all the same
    if (isUnanswered(e)) e.mayBeDone = true;
    throw e;
  }
  return railOk(reply, act.fallback, act.messageFirst);
}
