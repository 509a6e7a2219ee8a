/*
 * Pins down the hex codec: lowercase encoding, decoding that accepts either case, and the exact
 * error texts, including the order in which length and characters are checked.
 */
#include "common/hex.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Hex, EncodesLowercaseHighNibbleFirst) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_encode_lower(bytes), "000fa5ff");
  // Empty input encodes to empty text, and in the next test it decodes to an empty vector.
  EXPECT_EQ(hex_encode_lower({}), "");
}

TEST(Hex, DecodesBothCases) {
  auto r = hex_decode("00Ff0aB1");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::vector<std::uint8_t>{0x00, 0xff, 0x0a, 0xb1}));
  auto empty = hex_decode("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(Hex, DecodeErrors) {
  struct Case {
    std::string input;
    std::string error;
  };
  // Length is checked first, so "a g" fails on its odd digit count before its space is seen.
  // Positions are byte offsets, and the bad character is quoted with the same escapes as a debug
  // char.
  const Case cases[] = {
      {"abc", "Odd number of digits"},
      {"0xab", "Invalid character 'x' at position 1"},  // nothing is stripped
      {"zz", "Invalid character 'z' at position 0"},
      {"a g", "Odd number of digits"},                   // length is checked first
      {"ab g", "Invalid character ' ' at position 2"},
      {"abcdeg", "Invalid character 'g' at position 5"},
      {"0\n", "Invalid character '\\n' at position 1"},
      {"0'", "Invalid character '\\'' at position 1"},
      {"0\\", "Invalid character '\\\\' at position 1"},
      {std::string("0\0", 2), "Invalid character '\\0' at position 1"},
      {"0\x7f", "Invalid character '\\u{7f}' at position 1"},
      {"0\x01", "Invalid character '\\u{1}' at position 1"},
      // Non-ASCII input is looked at byte by byte: U+00E9 is C3 A9, and C3 reads as U+00C3.
      {"0\xc3\xa9" "0", "Invalid character '\xc3\x83' at position 1"},
  };
  for (const auto& c : cases) {
    auto r = hex_decode(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

// All 256 byte values must survive an encode and decode round trip.
TEST(Hex, RoundTripsEveryByte) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  auto r = hex_decode(hex_encode_lower(all));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, all);
}

}  // namespace
}  // namespace corvane
