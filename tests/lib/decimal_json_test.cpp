/*
 * Tests the u128 decimal parser and printer and the JSON string quoter. Parse cases check accepted
 * forms and compare each failure against the exact error constant. Printing cases check round
 * trips at 0, the maximum value and 10^18. Quoting cases check that only the quote, the backslash
 * and control characters below 0x20 are escaped.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/decimal.hpp"
#include "common/json_text.hpp"

namespace corvane {
namespace {

// All bits set, the largest u128 (2^128 − 1); `kMaxText` is its decimal form.
constexpr u128 kMax = ~static_cast<u128>(0);
const std::string kMaxText = "340282366920938463463374607431768211455";

struct DecimalCase {
  std::string text;
  std::optional<u128> value;
  std::string_view error;
};

TEST(Decimal, ParsesAndRejectsWithExactTexts) {
  // Leading zeros do not count toward overflow, so "00" followed by the maximum still parses. One
  // more than the maximum, or one extra digit, overflows. A single "+" prefix is allowed, but a
  // bare sign, "-", whitespace, a hex prefix, a decimal point or an exponent is not.
  const DecimalCase cases[] = {
      {"0", 0, {}},
      {"000", 0, {}},
      {"+7", 7, {}},
      {"20000000000", 20000000000ULL, {}},
      {"00" + kMaxText, kMax, {}},
      {kMaxText, kMax, {}},
      {"340282366920938463463374607431768211456", std::nullopt, kDecimalTooLarge},
      {"3402823669209384634633746074317682114550", std::nullopt, kDecimalTooLarge},
      {"", std::nullopt, kDecimalEmpty},
      {"+", std::nullopt, kDecimalInvalidDigit},
      {"-", std::nullopt, kDecimalInvalidDigit},
      {"-1", std::nullopt, kDecimalInvalidDigit},
      {"++1", std::nullopt, kDecimalInvalidDigit},
      {"0x10", std::nullopt, kDecimalInvalidDigit},
      {" 1", std::nullopt, kDecimalInvalidDigit},
      {"1 ", std::nullopt, kDecimalInvalidDigit},
      {"1.5", std::nullopt, kDecimalInvalidDigit},
      {"1e3", std::nullopt, kDecimalInvalidDigit},
      // The first offending character decides: overflow before the letter, letter before overflow.
      {"9999999999999999999999999999999999999999x", std::nullopt, kDecimalTooLarge},
      {"1x99999999999999999999999999999999999999999", std::nullopt, kDecimalInvalidDigit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_u128_decimal(c.text);
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << r.error();
      // The comparison is written as a boolean, and the parsed value is printed through
      // `u128_to_decimal` for the failure message.
      EXPECT_TRUE(*r == *c.value) << u128_to_decimal(*r);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(Decimal, PrintsRoundTrip) {
  EXPECT_EQ(u128_to_decimal(0), "0");
  EXPECT_EQ(u128_to_decimal(kMax), kMaxText);
  EXPECT_EQ(u128_to_decimal(*parse_u128_decimal("1000000000000000000")), "1000000000000000000");
}

TEST(JsonText, EscapesOnlyWhatIsNeeded) {
  // '/' and 0x7f stay literal, and non-ASCII UTF-8 bytes pass through unchanged. The NUL case
  // needs the explicit length 3, or the string would end at the first byte.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/\x7f", "\"/\x7f\""},
      {"Zoë 名前", "\"Zoë 名前\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_string(c.in), c.out);
  }
}

}  // namespace
}  // namespace corvane
