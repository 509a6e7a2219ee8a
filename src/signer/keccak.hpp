// Keccak-256: the Keccak sponge with rate 136 bytes and the original pad rule (0x01 ... 0x80),
// not SHA3-256 (whose first pad byte is 0x06).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::signer {

using Hash32 = std::array<std::uint8_t, 32>;

Hash32 keccak256(std::span<const std::uint8_t> data) noexcept;

inline Hash32 keccak256(std::string_view text) noexcept {
  return keccak256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace corvane::signer
