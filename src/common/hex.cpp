/*
 * Converts between bytes and hex text. Encoding appends two lowercase digits per byte in place.
 * Decoding reads two characters per byte and reports the first bad character with its index.
 * hex_decode sizes a vector and hands the work to hex_decode_into, which writes into a buffer the
 * caller owns.
 */
#include "common/hex.hpp"

#include "common/debug_text.hpp"

namespace corvane {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Gives the value 0 to 15 of an ASCII hex digit of either case, and -1 for any other byte.
int nibble(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void hex_append_lower(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  // Grows the string once and then writes through a pointer; an empty span leaves out unchanged.
  out.resize(start + bytes.size() * 2);
  char* p = out.data() + start;
  for (std::uint8_t b : bytes) {
    *p++ = kDigits[b >> 4];
    *p++ = kDigits[b & 0x0f];
  }
}

std::string hex_encode_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  hex_append_lower(out, bytes);
  return out;
}

std::string invalid_character(std::uint8_t b, std::size_t position) {
  return "Invalid character " + debug_quoted_char(b) + " at position " + std::to_string(position);
}

std::expected<void, std::string> hex_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() % 2 != 0) return std::unexpected(std::string(kOddNumberOfDigits));
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto hi_c = static_cast<std::uint8_t>(text[i]);
    const auto lo_c = static_cast<std::uint8_t>(text[i + 1]);
    const int hi = nibble(hi_c);
    const int lo = nibble(lo_c);
    // The high digit is checked first, so "0g" fails at position 1 and "g0" fails at position 0.
    if (hi < 0) return std::unexpected(invalid_character(hi_c, i));
    if (lo < 0) return std::unexpected(invalid_character(lo_c, i + 1));
    out[i / 2] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(std::string(kOddNumberOfDigits));
  // The vector is exactly the half that hex_decode_into fills, so a success leaves no byte unset.
  std::vector<std::uint8_t> out(text.size() / 2);
  if (auto r = hex_decode_into(text, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace corvane
