// Addresses: the last 20 bytes of Keccak-256 over X‖Y, written with the EIP-55 checksum casing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace corvane::signer {

using Address = std::array<std::uint8_t, 20>;

// X‖Y: the two 32-byte big-endian coordinates of a public point (SEC1 uncompressed minus 0x04).
Address address_of_point(std::span<const std::uint8_t, 64> xy) noexcept;

// "0x" and the 40 hex digits, each letter upper case when its nibble of the Keccak-256 of the
// lowercase digits is 8 or more.
std::string checksum_address_text(const Address& address);

}  // namespace corvane::signer
