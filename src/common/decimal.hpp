// Unsigned decimal text to a 128-bit integer, with the parse failures' fixed texts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/u128.hpp"

namespace corvane {

inline constexpr std::string_view kDecimalEmpty = "cannot parse integer from empty string";
inline constexpr std::string_view kDecimalInvalidDigit = "invalid digit found in string";
inline constexpr std::string_view kDecimalTooLarge = "number too large to fit in target type";

// Digits 0-9 with one optional leading "+"; leading zeros allowed; nothing trimmed.
// Read from the left: the first non-digit or the first digit that overflows decides.
std::expected<u128, std::string> parse_u128_decimal(std::string_view text);

// Decimal text of `value`, no sign, no leading zeros ("0" for zero).
std::string u128_to_decimal(u128 value);

}  // namespace corvane
