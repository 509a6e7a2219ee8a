/*
 * Converts between decimal text and 128-bit unsigned values, accepting only digits after an
 * optional leading plus.
 */
#include "common/decimal.hpp"

namespace corvane {

std::expected<u128, std::string> parse_u128_decimal(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string(kDecimalEmpty));
  if (text.size() == 1 && (text[0] == '+' || text[0] == '-')) {
    return std::unexpected(std::string(kDecimalInvalidDigit));
  }
  if (text[0] == '+') text.remove_prefix(1);
  constexpr u128 kMax = ~static_cast<u128>(0);
  u128 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(std::string(kDecimalInvalidDigit));
    const auto digit = static_cast<unsigned>(c - '0');
    // Checked before multiplying so the value never wraps: above kMax/10 the product overflows,
    // and otherwise the digit must still fit.
    if (value > kMax / 10 || value * 10 > kMax - digit) {
      return std::unexpected(std::string(kDecimalTooLarge));
    }
    value = value * 10 + digit;
  }
  return value;
}

std::string u128_to_decimal(u128 value) {
  char buf[40];
  std::size_t i = sizeof buf;
  // Digits fill the buffer from its end. The do-while makes zero give "0".
  do {
    buf[--i] = static_cast<char>('0' + static_cast<unsigned>(value % 10));
    value /= 10;
  } while (value != 0);
  return std::string(buf + i, sizeof buf - i);
}

}  // namespace corvane
