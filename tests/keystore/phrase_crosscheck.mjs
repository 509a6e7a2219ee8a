// Cross-checks the keystore against ethers and node:crypto:
//  - phrases made from random entropy and their addresses at m/44'/60'/0'/0/0;
//  - records sealed by the keystore open with PBKDF2-HMAC-SHA256 (200,000) and AES-256-GCM;
//  - the committed golden records open the same way.
//   node tests/keystore/phrase_crosscheck.mjs <corvane-keystore-harness> <tests/keystore/data>
import { spawnSync } from "node:child_process";
import { createDecipheriv, pbkdf2Sync, randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { HDNodeWallet, Mnemonic } from "ethers";

const [harness, dataDir] = process.argv.slice(2);
if (!harness || !dataDir) {
  console.error("usage: phrase_crosscheck.mjs <corvane-keystore-harness> <data folder>");
  process.exit(2);
}

const requests = [];
const expected = [];

// Phrases and addresses.
const entropies = [Buffer.alloc(32, 0), Buffer.alloc(32, 0xff)];
for (let i = 0; i < 40; ++i) entropies.push(randomBytes(32));
for (const e of entropies) {
  const phrase = Mnemonic.fromEntropy(e).phrase;
  const address = HDNodeWallet.fromPhrase(phrase, "", "m/44'/60'/0'/0/0").address;
  requests.push(`entropy ${e.toString("hex")}`);
  expected.push({ what: `entropy ${e.toString("hex")}`, check: (line) => line === `${phrase}\t${address}`, want: `${phrase}\t${address}` });
  requests.push(`phrase  ${phrase}`);  // a leading blank, which the keystore trims
  expected.push({ what: `phrase of ${e.toString("hex")}`, check: (line) => line === address, want: address });
}

// Records sealed by the keystore, opened here.
const openRecord = (text, password) => {
  const r = JSON.parse(text);
  const key = pbkdf2Sync(password, Buffer.from(r.salt, "hex"), 200000, 32, "sha256");
  const ct = Buffer.from(r.ct, "hex");
  const d = createDecipheriv("aes-256-gcm", key, Buffer.from(r.nonce, "hex"));
  d.setAuthTag(ct.subarray(ct.length - 16));
  return { kind: r.kind, plain: Buffer.concat([d.update(ct.subarray(0, ct.length - 16)), d.final()]) };
};
const passwords = ["", "password1", "caf\u00e9 \u{1F600}", "x".repeat(65), randomBytes(12).toString("base64")];
for (const pw of passwords) {
  const secret = randomBytes(1 + (randomBytes(1)[0] % 40));
  requests.push(`seal ${Buffer.from(pw, "utf8").toString("hex")} ${secret.toString("hex")}`);
  expected.push({
    what: `seal under ${JSON.stringify(pw)}`,
    check: (line) => {
      const o = openRecord(line, Buffer.from(pw, "utf8"));
      return o.kind === "raw" && o.plain.equals(secret) && line.startsWith('{"v":2,"salt":"');
    },
    want: secret.toString("hex"),
  });
}

const run = spawnSync(harness, [], { input: requests.join("\n") + "\n", encoding: "utf8", maxBuffer: 1 << 24 });
if (run.status !== 0) {
  console.error(`harness failed: ${run.status} ${run.stderr}`);
  process.exit(1);
}
const lines = run.stdout.split("\n");
let failed = 0, passed = 0;
expected.forEach((e, i) => {
  let ok = false;
  try { ok = e.check(lines[i]); } catch { ok = false; }
  if (ok) ++passed;
  else {
    ++failed;
    console.error(`mismatch: ${e.what}\n  got:  ${lines[i]}\n  want: ${e.want}`);
  }
});

// The committed golden records.
const golden = [
  ["golden-mnemonic.json", "mnemonic", Buffer.from(Array(23).fill("abandon").concat("art").join(" "))],
  ["golden-raw.json", "raw", Buffer.from("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318", "hex")],
];
for (const [file, kind, plain] of golden) {
  const o = openRecord(readFileSync(`${dataDir}/${file}`, "utf8"), "golden record password");
  if (o.kind === kind && o.plain.equals(plain)) ++passed;
  else {
    ++failed;
    console.error(`golden record ${file} does not open to its secret`);
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
