// The signer's public operations: pure functions of a 32-byte private key handed in by the caller.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/u128.hpp"

namespace corvane::signer {

inline constexpr std::string_view kSignatureError = "signature error";

using PrivateKey = std::span<const std::uint8_t, 32>;

struct LegacyTransaction {
  std::uint64_t nonce = 0;
  u128 gas_price = 0;
  std::uint64_t gas_limit = 0;
  std::array<std::uint8_t, 20> to{};
  u128 value = 0;
  std::vector<std::uint8_t> data;
  std::uint64_t chain_id = 0;
};

// "0x" and 40 hex digits in EIP-55 casing, or "signature error".
std::expected<std::string, std::string> checksum_address(PrivateKey key);
// EIP-191 personal-message signature: "0x" and 130 lowercase hex digits (r, s, v = 27 + id).
std::expected<std::string, std::string> sign_message(PrivateKey key, std::span<const std::uint8_t> message);
// EIP-155 legacy transaction: "0x" and the lowercase hex of the signed RLP list.
std::expected<std::string, std::string> sign_transaction(PrivateKey key, const LegacyTransaction& tx);

}  // namespace corvane::signer
