/*
 * Turns a public point into a 20-byte address, and writes that address as hex whose letter case
 * comes from a Keccak-256 of its own lowercase digits.
 */
#include "signer/address.hpp"

#include <algorithm>

#include "signer/keccak.hpp"

namespace corvane::signer {

Address address_of_point(std::span<const std::uint8_t, 64> xy) noexcept {
  const Hash32 h = keccak256(xy);
  Address a;
  // Keeps the last 20 of the 32 hash bytes.
  std::copy(h.begin() + 12, h.end(), a.begin());
  return a;
}

std::string checksum_address_text(const Address& address) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char lower[40];
  for (std::size_t i = 0; i < address.size(); ++i) {
    lower[2 * i] = kDigits[address[i] >> 4];
    lower[2 * i + 1] = kDigits[address[i] & 0x0f];
  }
  const Hash32 h = keccak256(std::string_view(lower, sizeof lower));

  std::string out(42, '\0');
  out[0] = '0';
  out[1] = 'x';
  for (std::size_t i = 0; i < 40; ++i) {
    const char c = lower[i];
    // Digit i reads nibble i of the hash, high nibble first. Only the letters a to f can change,
    // and each becomes upper case when its nibble is 8 or more.
    const std::uint8_t nibble = (i % 2 == 0) ? (h[i / 2] >> 4) : (h[i / 2] & 0x0f);
    out[2 + i] = (c >= 'a' && nibble >= 8) ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

}  // namespace corvane::signer
