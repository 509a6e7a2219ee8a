// Hex text: two lowercase digits per byte, high nibble first, no prefix.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

inline constexpr std::string_view kOddNumberOfDigits = "Odd number of digits";

// Appends the lowercase hex of `bytes` to `out`.
void hex_append_lower(std::string& out, std::span<const std::uint8_t> bytes);
std::string hex_encode_lower(std::span<const std::uint8_t> bytes);

// Accepts both cases and strips nothing. An odd length fails first; otherwise the first
// byte that is not a hex digit fails with "Invalid character {:?} at position {}".
std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text);

// Decodes into a caller-owned buffer of exactly text.size() / 2 bytes (for secrets).
std::expected<void, std::string> hex_decode_into(std::string_view text, std::span<std::uint8_t> out);

// "Invalid character {:?} at position {}" for byte `b` at `position`.
std::string invalid_character(std::uint8_t b, std::size_t position);

}  // namespace corvane
