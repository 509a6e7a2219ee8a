// The body of signer_sign_transaction: checks and converts the page's arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "signer/signer.hpp"

namespace corvane::lib {

inline constexpr std::string_view kToNot20Bytes = "to must be a 20-byte address";

// Removes every leading lowercase "0x".
std::string_view strip_hex_prefixes(std::string_view text);

// The checks after the key, in order: to, gasPrice, value, data.
std::expected<signer::LegacyTransaction, std::string> build_legacy_transaction(
    std::uint64_t nonce, std::string_view gas_price, std::uint64_t gas_limit, std::string_view to,
    std::string_view value, std::string_view data, std::uint64_t chain_id);

// Key first ("wallet is locked"), then build_legacy_transaction, then the signer.
std::expected<std::string, std::string> sign_transaction_request(std::uint64_t nonce, std::string_view gas_price,
                                                                 std::uint64_t gas_limit, std::string_view to,
                                                                 std::string_view value, std::string_view data,
                                                                 std::uint64_t chain_id);

}  // namespace corvane::lib
