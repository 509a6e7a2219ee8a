// The signer's operations against floors made of the bare library calls they cannot avoid.
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <array>
#include <string>
#include <vector>

#include "figures.hpp"
#include "signer/keccak.hpp"
#include "signer/rlp.hpp"
#include "signer/signer.hpp"
#include "signer/signing_key.hpp"

namespace {

using namespace corvane::signer;

const std::array<std::uint8_t, 32> kKey = {
    0x4c, 0x08, 0x83, 0xa6, 0x91, 0x02, 0x93, 0x7d, 0x62, 0x31, 0x47, 0x1b, 0x5d, 0xbb, 0x62, 0x04,
    0xfe, 0x51, 0x29, 0x61, 0x70, 0x82, 0x79, 0x2a, 0xe4, 0x68, 0xd0, 0x1a, 0x3f, 0x36, 0x23, 0x18,
};

// A rail challenge of typical length.
const std::string kMessage =
    "Sign in to the rail as 0x2c7536E3605D9C16a7a3D7b1898e529396a65c23. Nonce: 6f1c0a9e2b7d4f35a8c1e0d9b2f74a61";

LegacyTransaction token_transfer() {
  LegacyTransaction tx;
  tx.nonce = 42;
  tx.gas_price = 30'000'000'000ULL;
  tx.gas_limit = 65'000;
  tx.to.fill(0x35);
  tx.data.assign(68, 0);
  tx.data[0] = 0xa9, tx.data[1] = 0x05, tx.data[2] = 0x9c, tx.data[3] = 0xbb;
  tx.data[35] = 0x11;
  tx.data[67] = 0x64;
  tx.chain_id = 137;
  return tx;
}

const std::span<const std::uint8_t> kMessageBytes(reinterpret_cast<const std::uint8_t*>(kMessage.data()),
                                                  kMessage.size());

// The bare recoverable signature of a digest, serialised.
void bare_sign(const Hash32& digest) {
  secp256k1_ecdsa_recoverable_signature sig;
  std::array<std::uint8_t, 64> rs;
  int recid = 0;
  benchmark::DoNotOptimize(secp256k1_ecdsa_sign_recoverable(secp_context(), &sig, digest.data(), kKey.data(), nullptr, nullptr));
  benchmark::DoNotOptimize(secp256k1_ecdsa_recoverable_signature_serialize_compact(secp_context(), rs.data(), &recid, &sig));
  benchmark::DoNotOptimize(rs);
}

// The key pair that every signing call makes before it signs: range test and Q = d·G.
void bare_key_pair() {
  secp256k1_pubkey pub;
  benchmark::DoNotOptimize(secp256k1_ec_seckey_verify(secp_context(), kKey.data()));
  benchmark::DoNotOptimize(secp256k1_ec_pubkey_create(secp_context(), &pub, kKey.data()));
}

// Floor of a signing call: the key pair, one Keccak-256 of the bytes the signer hashes, the signature.
void signing_floor(std::span<const std::uint8_t> preimage) {
  bare_key_pair();
  bare_sign(keccak256(preimage));
}

Bytes message_preimage() {
  const std::string payload = "\x19" "Ethereum Signed Message:\n" + std::to_string(kMessage.size()) + kMessage;
  return {payload.begin(), payload.end()};
}

Bytes transaction_preimage(const LegacyTransaction& tx) {
  return rlp_encode_transaction(tx, rlp_encode_bytes(minimal_be_bytes(tx.chain_id)), Bytes{0x80}, Bytes{0x80});
}

// The public point, its serialisation and the two hashes: of X‖Y, and of 40 hex digits.
void checksum_address_floor() {
  static const std::string digits(40, 'a');
  secp256k1_pubkey pub;
  std::array<std::uint8_t, 65> point;
  std::size_t len = point.size();
  benchmark::DoNotOptimize(secp256k1_ec_pubkey_create(secp_context(), &pub, kKey.data()));
  secp256k1_ec_pubkey_serialize(secp_context(), point.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  benchmark::DoNotOptimize(keccak256(std::span(point).subspan<1, 64>()));
  benchmark::DoNotOptimize(keccak256(digits));
}

}  // namespace

int main() {
  // Preimages are built once, outside the measured calls.
  const auto message = message_preimage();
  const LegacyTransaction tx = token_transfer();
  const Bytes transaction = transaction_preimage(tx);
  return corvane::bench::run_figures({
      {"sign_message", [&] { benchmark::DoNotOptimize(sign_message(kKey, kMessageBytes)); },
       [&] { signing_floor(message); }, 1.05},
      {"sign_transaction", [&] { benchmark::DoNotOptimize(sign_transaction(kKey, tx)); },
       [&] { signing_floor(transaction); }, 1.05},
      {"checksum_address", [] { benchmark::DoNotOptimize(checksum_address(kKey)); }, checksum_address_floor, 1.15},
  });
}
