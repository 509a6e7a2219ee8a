// Cross-checks the C++ signer against ethers: addresses, personal-message signatures and
// signed legacy transactions must agree byte for byte.
//   node tests/signer/crosscheck.mjs <path to corvane-signer-harness>
// CORVANE_CROSSCHECK_SEED=<n> replays a run; the seed is printed on failure.
import { spawnSync } from "node:child_process";
import { randomInt } from "node:crypto";
import { Transaction, Wallet, SigningKey, encodeRlp, keccak256, toBeArray, hexlify } from "ethers";

const harness = process.argv[2];
if (!harness) {
  console.error("usage: crosscheck.mjs <corvane-signer-harness>");
  process.exit(2);
}

const seed = Number(process.env.CORVANE_CROSSCHECK_SEED ?? randomInt(2 ** 31));

// sfc32: small, seedable, good enough to spread test inputs.
function makeRng(s) {
  let a = 0x9e3779b9, b = 0x243f6a88, c = 0xb7e15162, d = s >>> 0;
  const next = () => {
    const t = (((a + b) | 0) + d) | 0;
    d = (d + 1) | 0;
    a = b ^ (b >>> 9);
    b = (c + (c << 3)) | 0;
    c = (c << 21) | (c >>> 11);
    c = (c + t) | 0;
    return t >>> 0;
  };
  for (let i = 0; i < 16; ++i) next();
  return next;
}
const rng = makeRng(seed);
const below = (n) => rng() % n;
const bytes = (n) => Uint8Array.from({ length: n }, () => rng() & 0xff);
const bigOfBits = (bits) => {
  let v = 0n;
  for (let i = 0; i < bits; i += 32) v = (v << 32n) | BigInt(rng());
  return v & ((1n << BigInt(bits)) - 1n);
};
const pick = (xs) => xs[below(xs.length)];

const N = 0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141n;
const MAX64 = (1n << 64n) - 1n;
const MAX128 = (1n << 128n) - 1n;
const key32 = (v) => "0x" + v.toString(16).padStart(64, "0");

function randomKey() {
  const k = bytes(32);
  const zeros = below(8) === 0 ? 1 + below(3) : 0;  // some keys start with zero bytes
  for (let i = 0; i < zeros; ++i) k[i] = 0;
  return hexlify(k);
}

// A number drawn to hit the encodings' edges: 0, small, byte boundaries, full width.
function edgyNumber(bits) {
  const max = (1n << BigInt(bits)) - 1n;
  switch (below(6)) {
    case 0: return 0n;
    case 1: return max;
    case 2: return BigInt(below(256));
    case 3: return 1n << BigInt(8 * below(bits / 8));
    default: return bigOfBits(1 + below(bits));
  }
}

function randomText() {
  const pieces = [
    () => "",
    () => "Some data",
    () => "0x1234abcd",  // signed as text, never decoded
    () => "héllo wörld — ünïcödé",
    () => "日本語のメッセージ",
    () => "🔑🚀👩‍💻",
    () => "line one\nline two\r\n\ttab\u0000nul",
    () => "x".repeat(1000),
    () => Array.from({ length: 5000 }, () => String.fromCharCode(0x20 + below(95))).join(""),
    () => "ü".repeat(70000),  // long: many Keccak blocks
    () => {
      // random code points from every UTF-8 length, skipping surrogates
      let s = "";
      for (let i = 0, n = below(200); i < n; ++i) {
        const limit = pick([0x80, 0x800, 0x10000, 0x110000]);
        let cp;
        do cp = below(limit);
        while (cp >= 0xd800 && cp <= 0xdfff);
        s += String.fromCodePoint(cp);
      }
      return s;
    },
  ];
  return pick(pieces)();
}

function randomTx() {
  const dataKinds = [
    () => new Uint8Array(0),
    () => Uint8Array.of(below(0x80)),
    () => Uint8Array.of(0x80 + below(0x80)),
    () => bytes(1 + below(60)),
    () => bytes(56 + below(2000)),
    () => bytes(70000),
  ];
  const to = below(4) === 0 ? new Uint8Array(20) : bytes(20);
  if (below(3) === 0) to.fill(0, 0, 1 + below(19));  // leading zero bytes stay in the recipient
  return {
    nonce: edgyNumber(64),
    gasPrice: edgyNumber(128),
    gasLimit: edgyNumber(64),
    to: hexlify(to),
    value: edgyNumber(128),
    data: hexlify(pick(dataKinds)()),
    chainId: pick([0n, 1n, 137n, 137n, MAX64, edgyNumber(64)]),
  };
}

// The legacy list built directly from ethers' RLP encoder and signing key: covers chain id 0
// (nine-item preimage) and nonces beyond what ethers' Transaction accepts.
function signLegacyDirect(key, tx) {
  const head = [toBeArray(tx.nonce), toBeArray(tx.gasPrice), toBeArray(tx.gasLimit), tx.to, toBeArray(tx.value), tx.data];
  const digest = keccak256(encodeRlp([...head, toBeArray(tx.chainId), "0x", "0x"]));
  const sig = new SigningKey(key).sign(digest);
  const v = tx.chainId * 2n + 35n + BigInt(sig.yParity);
  return encodeRlp([...head, toBeArray(v), toBeArray(sig.r), toBeArray(sig.s)]);
}

function signLegacyEthers(key, tx) {
  const t = Transaction.from({ type: 0, nonce: Number(tx.nonce), gasPrice: tx.gasPrice, gasLimit: tx.gasLimit,
                               to: tx.to, value: tx.value, data: tx.data, chainId: tx.chainId });
  t.signature = new SigningKey(key).sign(t.unsignedHash);
  return t.serialized;
}

function expectedTx(key, tx) {
  const direct = signLegacyDirect(key, tx);
  if (tx.chainId !== 0n && tx.nonce <= BigInt(Number.MAX_SAFE_INTEGER)) {
    const viaTransaction = signLegacyEthers(key, tx);
    if (viaTransaction !== direct) throw new Error("ethers' two encodings disagree");
  }
  return direct;
}

const refused = (fn) => {
  try {
    fn();
  } catch {
    return { error: "signature error" };
  }
  throw new Error("ethers accepted a key out of range");
};

const cases = [];  // { request, expected: { ok } | { error }, label }
const add = (label, request, compute) => {
  let expected;
  try {
    expected = { ok: compute() };
  } catch (e) {
    expected = { error: String(e.message) };
  }
  cases.push({ label, request, expected });
};

const badKeys = [key32(0n), key32(N), key32(N + 1n), key32((1n << 256n) - 1n)];
const edgeKeys = [key32(1n), key32(N - 1n), key32(1n << 255n), key32(2n)];

for (const key of badKeys) {
  cases.push({ label: `address refused ${key}`, request: { op: "address", key }, expected: refused(() => new Wallet(key)) });
  cases.push({ label: `message refused ${key}`, request: { op: "message", key, message: "m" }, expected: refused(() => new Wallet(key)) });
  const tx = { ...randomTx(), chainId: 1n };
  cases.push({ label: `tx refused ${key}`, request: txRequest(key, tx), expected: refused(() => new Wallet(key)) });
}

function txRequest(key, tx) {
  return { op: "tx", key, nonce: tx.nonce.toString(), gasPrice: tx.gasPrice.toString(), gasLimit: tx.gasLimit.toString(),
           to: tx.to, value: tx.value.toString(), data: tx.data, chainId: tx.chainId.toString() };
}

const keys = [...edgeKeys, ...Array.from({ length: 300 }, randomKey)];
for (const key of keys) add(`address ${key}`, { op: "address", key }, () => new Wallet(key).address);

for (let i = 0; i < 250; ++i) {
  const key = i < edgeKeys.length ? edgeKeys[i] : pick(keys);
  const message = i < 3 ? ["", "héllo 🔑", "x".repeat(100000)][i] : randomText();
  add(`message #${i}`, { op: "message", key, message }, () => new Wallet(key).signMessageSync(message));
}

const fixedTxs = [
  { nonce: 0n, gasPrice: 0n, gasLimit: 0n, to: hexlify(new Uint8Array(20)), value: 0n, data: "0x", chainId: 0n },
  { nonce: MAX64, gasPrice: MAX128, gasLimit: MAX64, to: "0x" + "ff".repeat(20), value: MAX128, data: hexlify(bytes(3000)), chainId: MAX64 },
  { nonce: 9n, gasPrice: 20000000000n, gasLimit: 21000n, to: "0x" + "35".repeat(20), value: 10n ** 18n, data: "0x", chainId: 137n },
  { nonce: 1n, gasPrice: 30000000000n, gasLimit: 65000n, to: "0x" + "00".repeat(19) + "01", value: 0n,
    data: "0xa9059cbb" + "00".repeat(12) + "35".repeat(20) + (10n ** 18n).toString(16).padStart(64, "0"), chainId: 137n },
];
for (let i = 0; i < 300; ++i) {
  const key = pick(keys);
  const tx = i < fixedTxs.length ? fixedTxs[i] : randomTx();
  add(`tx #${i}`, txRequest(key, tx), () => expectedTx(key, tx));
}

const input = cases.map((c) => JSON.stringify(c.request)).join("\n") + "\n";
const run = spawnSync(harness, [], { input, maxBuffer: 1 << 30, encoding: "utf8" });
if (run.status !== 0) {
  console.error(`harness exited with ${run.status ?? run.signal}\n${run.stderr}`);
  process.exit(1);
}
const answers = run.stdout.split("\n").filter((l) => l !== "").map((l) => JSON.parse(l));
if (answers.length !== cases.length) {
  console.error(`harness answered ${answers.length} of ${cases.length} requests`);
  process.exit(1);
}

let failures = 0;
cases.forEach((c, i) => {
  const got = JSON.stringify(answers[i]);
  const want = JSON.stringify(c.expected);
  if (got !== want) {
    if (++failures <= 10) {
      const req = JSON.stringify(c.request);
      console.error(`MISMATCH ${c.label}\n  request: ${req.length > 400 ? req.slice(0, 400) + "..." : req}\n  c++:    ${got.slice(0, 400)}\n  ethers: ${want.slice(0, 400)}`);
    }
  }
});
if (failures) {
  console.error(`${failures} of ${cases.length} cases differ (seed ${seed})`);
  process.exit(1);
}
console.log(`signer agrees with ethers on ${cases.length} cases (seed ${seed})`);
