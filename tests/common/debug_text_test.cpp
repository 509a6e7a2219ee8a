/*
 * Checks the debug quoting of strings and chars and the format of float numerals.
 */
#include "common/debug_text.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(DebugText, QuotedStrings) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"plain 7", "\"plain 7\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"'", "\"'\""},  // only the delimiter takes a backslash
      {"t\tn\nr\r", "\"t\\tn\\nr\\r\""},
      {std::string("\0x", 2), "\"\\0x\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"\xc2\x85|\xc2\xa0|\xc2\xad", "\"\\u{85}|\\u{a0}|\\u{ad}\""},
      {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(debug_quoted_string(text), want) << want;
}

TEST(DebugText, QuotedCharsReadBytesAsLatin1) {
  EXPECT_EQ(debug_quoted_char('g'), "'g'");
  EXPECT_EQ(debug_quoted_char('"'), "'\"'");
  EXPECT_EQ(debug_quoted_char('\''), "'\\''");
  // Each byte is one Latin-1 code point, so 0xe9 comes out as its two UTF-8 bytes.
  EXPECT_EQ(debug_quoted_char(0xa0), "'\\u{a0}'");
  EXPECT_EQ(debug_quoted_char(0xe9), "'\xc3\xa9'");
}

TEST(DebugText, FloatNumeralsAlwaysHaveAPoint) {
  const std::pair<double, std::string> cases[] = {
      {1000.0, "1000.0"}, {0.5, "0.5"}, {-2.25, "-2.25"}, {0.0, "0.0"}, {1e20, "100000000000000000000.0"},
  };
  // Whole values get ".0", and 1e20 is written out in full with no exponent.
  for (const auto& [value, want] : cases) EXPECT_EQ(float_numeral(value), want);
}

}  // namespace
}  // namespace corvane
