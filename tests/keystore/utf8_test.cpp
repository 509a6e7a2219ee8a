#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Utf8, DecoderTexts) {
  struct Case {
    std::string bytes;
    std::string error;  // empty: well-formed
  };
  const Case cases[] = {
      {"", ""},
      {"plain", ""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", ""},
      {"abcde\xff", "invalid utf-8 sequence of 1 bytes from index 5"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"a\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},   // overlong lead
      {"a\xc3", "incomplete utf-8 byte sequence from index 1"},
      {"a\xc3z", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong three-byte
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xe2\x82", "incomplete utf-8 byte sequence from index 0"},
      {"xy\xe2\x82z", "invalid utf-8 sequence of 2 bytes from index 2"},
      {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xf0\x9f\x98z", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xf0\x9fz", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"\xf5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ok\xc3\xa9\xff", "invalid utf-8 sequence of 1 bytes from index 4"},
  };
  for (const auto& c : cases) {
    const auto error = find_utf8_error(c.bytes);
    EXPECT_EQ(error ? utf8_error_text(*error) : "", c.error) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, CountsScalarValuesAndCodeUnits) {
  EXPECT_EQ(count_scalar_values(""), 0u);
  EXPECT_EQ(count_scalar_values("abcdefgh"), 8u);
  EXPECT_EQ(count_scalar_values("\xc3\xa9\xc3\xa9"), 2u);
  EXPECT_EQ(count_scalar_values("\xf0\x9f\x98\x80\xf0\x9f\x98\x80"), 2u);
  EXPECT_EQ(utf16_length("\xf0\x9f\x98\x80\xc3\xa9" "a"), 4u);
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\r\v\fword\n", "word"},
      {"\xe3\x80\x80word\xe2\x80\xa8", "word"},          // U+3000, U+2028
      {"\xc2\xa0\xc2\x85x\xe2\x80\xaf\xe2\x81\x9f", "x"},  // U+00A0, U+0085, U+202F, U+205F
      {"\xe1\x9a\x80x\xe2\x80\x8a", "x"},                  // U+1680, U+200A
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},                  // U+200B is not white space
      {"   ", ""},
      {"", ""},
      {" \xff ", "\xff"},                                  // bad bytes stop the trimming
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace corvane
