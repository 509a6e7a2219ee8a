// The signing key: the secret scalar d and its public point Q = d·G, made only by
// signing_key_from_secret. d lives in a wiped buffer, so it is zeroed on every way out of
// the scope that holds the key, failures and exceptions included.
#pragma once

#include <secp256k1.h>

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "common/secret.hpp"
#include "signer/keccak.hpp"
#include "signer/signer.hpp"

namespace corvane::signer {

// The process's one secp256k1 context, made (and blinded) on first use; safe to share
// between threads for every operation taking a const context.
const secp256k1_context* secp_context();

// 1 <= d <= n - 1, where d is `key` read big-endian. Examines all 256 bits with no early exit.
bool scalar_in_range(std::span<const std::uint8_t, 32> key) noexcept;

class SigningKey {
 public:
  SigningKey(SigningKey&&) noexcept = default;
  SigningKey& operator=(SigningKey&&) noexcept = default;

  std::span<const std::uint8_t, 32> secret() const noexcept { return d_.span(); }
  const secp256k1_pubkey& public_point() const noexcept { return q_; }
  // SEC1 uncompressed: 0x04, X, Y (each 32 bytes big-endian).
  std::array<std::uint8_t, 65> public_uncompressed() const noexcept;

 private:
  friend std::expected<SigningKey, std::string> signing_key_from_secret(PrivateKey key);
  explicit SigningKey(PrivateKey key) : d_(key) {}
  SecretKey32 d_;
  secp256k1_pubkey q_{};
};

// "signature error" when the key is zero or not below the group order.
std::expected<SigningKey, std::string> signing_key_from_secret(PrivateKey key);

struct RecoverableSignature {
  std::array<std::uint8_t, 32> r{};
  std::array<std::uint8_t, 32> s{};  // always at most (n - 1) / 2
  std::uint8_t recovery_id = 0;      // 0 to 3
};

// ECDSA over the 32 bytes as given (no further hashing), RFC 6979 nonce, low s.
std::expected<RecoverableSignature, std::string> ecdsa_sign_prehash_recoverable(const SigningKey& key,
                                                                                const Hash32& prehash);

}  // namespace corvane::signer
