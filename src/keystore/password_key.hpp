// Password key: PBKDF2-HMAC-SHA256, 200,000 iterations, one 32-byte block.
#pragma once

#include <cstdint>
#include <span>

#include "common/secret.hpp"

namespace corvane::keystore {

inline constexpr std::uint32_t kPasswordKeyIterations = 200000;

// The AES-256 key for a record: pure, cannot fail, allocates nothing.
SecretKey32 derive_password_key(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt);

// The first PBKDF2-HMAC-SHA256 block (32 bytes) for any iteration count of at least 1.
void pbkdf2_hmac_sha256_block(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                              std::uint32_t iterations, std::span<std::uint8_t, 32> out);

}  // namespace corvane::keystore
