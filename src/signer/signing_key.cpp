/*
 * Wraps the secp256k1 library with four pieces. There is one lazily made shared context and a
 * range check on the secret that has no early exit. SigningKey construction derives the public
 * point, and recoverable signing splits the compact output into r, s and a recovery id. Every
 * failure is reported with the same "signature error" text.
 */
#include "signer/signing_key.hpp"

#include <openssl/rand.h>
#include <secp256k1_recovery.h>

namespace corvane::signer {
namespace {

// The secp256k1 group order n, big-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
    0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41,
};

secp256k1_context* make_context() {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  // Blinding only hardens against side channels; results are the same without it.
  SecretKey32 seed;
  // Randomizes only when the seed came back; either way the context is returned.
  const bool seeded = RAND_bytes(seed.data(), static_cast<int>(seed.size())) == 1;
  [[maybe_unused]] const int blinded = seeded ? secp256k1_context_randomize(ctx, seed.data()) : 0;
  return ctx;
}

}  // namespace

const secp256k1_context* secp_context() {
  // A function-local static is initialized once, even when several threads make the first call at
  // the same time.
  static secp256k1_context* const ctx = make_context();
  return ctx;
}

bool scalar_in_range(std::span<const std::uint8_t, 32> key) noexcept {
  std::uint32_t borrow = 0;  // ends as 1 exactly when key < n
  std::uint32_t any = 0;     // OR of every byte
  for (std::size_t i = 32; i-- > 0;) {
    // Subtracts n from the key one byte at a time, low end first; a negative difference wraps and
    // its top bit carries the borrow. For key = n every difference is 0 and the borrow ends 0. For
    // n - 1 the last byte borrows, the borrow runs through every equal byte, and it ends 1.
    const std::uint32_t diff = static_cast<std::uint32_t>(key[i]) - kGroupOrder[i] - borrow;
    borrow = diff >> 31;
    any |= key[i];
  }
  // any is at most 0xFF, so adding 0xFF reaches bit 8 only when some byte was non-zero.
  const std::uint32_t nonzero = (any + 0xFFu) >> 8;
  return (borrow & nonzero) == 1;
}

std::array<std::uint8_t, 65> SigningKey::public_uncompressed() const noexcept {
  std::array<std::uint8_t, 65> out{};
  std::size_t len = out.size();
  (void)secp256k1_ec_pubkey_serialize(secp_context(), out.data(), &len, &q_, SECP256K1_EC_UNCOMPRESSED);
  return out;
}

std::expected<SigningKey, std::string> signing_key_from_secret(PrivateKey key) {
  SigningKey sk(key);
  // Zero, and values at or above n, are refused before the library sees them.
  if (!scalar_in_range(sk.d_.span())) return std::unexpected(std::string(kSignatureError));
  if (secp256k1_ec_pubkey_create(secp_context(), &sk.q_, sk.d_.data()) != 1) {
    return std::unexpected(std::string(kSignatureError));
  }
  return sk;
}

std::expected<RecoverableSignature, std::string> ecdsa_sign_prehash_recoverable(const SigningKey& key,
                                                                                const Hash32& prehash) {
  secp256k1_ecdsa_recoverable_signature sig;
  if (secp256k1_ecdsa_sign_recoverable(secp_context(), &sig, prehash.data(), key.secret().data(), nullptr,
                                       nullptr) != 1) {
    return std::unexpected(std::string(kSignatureError));
  }
  std::array<std::uint8_t, 64> rs{};
  int recid = -1;
  if (secp256k1_ecdsa_recoverable_signature_serialize_compact(secp_context(), rs.data(), &recid, &sig) != 1 ||
      recid < 0 || recid > 3) {
    return std::unexpected(std::string(kSignatureError));
  }
  RecoverableSignature out;
  // The compact form is r followed by s, 32 bytes each.
  std::copy(rs.begin(), rs.begin() + 32, out.r.begin());
  std::copy(rs.begin() + 32, rs.end(), out.s.begin());
  out.recovery_id = static_cast<std::uint8_t>(recid);
  return out;
}

}  // namespace corvane::signer
