/*
 * Computes Keccak-256 as a sponge. The input is cut into 136-byte blocks; each block is XORed into
 * the first 17 lanes of a 25-lane state and followed by the 24-round permutation. A padded final
 * block is then absorbed the same way, and the digest is the first four lanes written back
 * little-endian. The state lives on the stack of each call, so calls share nothing.
 */
#include "signer/keccak.hpp"

#include <bit>
#include <cstring>

namespace corvane::signer {
namespace {

// Each block reaches only these 136 bytes of the 200-byte state; the other 64 bytes never take
// input directly.
constexpr std::size_t kRate = 136;
constexpr std::size_t kRateLanes = kRate / 8;

// There is one entry per round, and keccak_f loops once over them, so the length of this table
// sets the round count.
constexpr std::array<std::uint64_t, 24> kRoundConstants = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Lanes are little-endian 64-bit words; compilers turn these into plain loads and stores.
inline std::uint64_t load_le(const std::uint8_t* p) noexcept {
  std::uint64_t v = 0;
  // Walks from the last byte to the first so that byte 0 ends as the least significant: bytes 01
  // 00 00 00 00 00 00 00 load as 1.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void store_le(std::uint8_t* p, std::uint64_t v) noexcept {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Keccak-f[1600]; lane (x, y) is a[x + 5y]. Theta, then rho and pi into b, then chi and iota.
void keccak_f(std::uint64_t (&a)[25]) noexcept {
  for (const std::uint64_t rc : kRoundConstants) {
    // Theta: c holds the column parities, and d for column x combines c of x - 1 with c of x + 1
    // rotated by one bit.
    const std::uint64_t c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
    const std::uint64_t c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
    const std::uint64_t c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
    const std::uint64_t c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
    const std::uint64_t c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
    const std::uint64_t d0 = c4 ^ std::rotl(c1, 1);
    const std::uint64_t d1 = c0 ^ std::rotl(c2, 1);
    const std::uint64_t d2 = c1 ^ std::rotl(c3, 1);
    const std::uint64_t d3 = c2 ^ std::rotl(c4, 1);
    const std::uint64_t d4 = c3 ^ std::rotl(c0, 1);
    // Each b is a lane after theta, its rotation and the pi move. They are ordered so that b0..b4,
    // b5..b9 and so on are the five-lane rows that chi combines.
    const std::uint64_t b0 = a[0] ^ d0;
    const std::uint64_t b1 = std::rotl(a[6] ^ d1, 44);
    const std::uint64_t b2 = std::rotl(a[12] ^ d2, 43);
    const std::uint64_t b3 = std::rotl(a[18] ^ d3, 21);
    const std::uint64_t b4 = std::rotl(a[24] ^ d4, 14);
    const std::uint64_t b5 = std::rotl(a[3] ^ d3, 28);
    const std::uint64_t b6 = std::rotl(a[9] ^ d4, 20);
    const std::uint64_t b7 = std::rotl(a[10] ^ d0, 3);
    const std::uint64_t b8 = std::rotl(a[16] ^ d1, 45);
    const std::uint64_t b9 = std::rotl(a[22] ^ d2, 61);
    const std::uint64_t b10 = std::rotl(a[1] ^ d1, 1);
    const std::uint64_t b11 = std::rotl(a[7] ^ d2, 6);
    const std::uint64_t b12 = std::rotl(a[13] ^ d3, 25);
    const std::uint64_t b13 = std::rotl(a[19] ^ d4, 8);
    const std::uint64_t b14 = std::rotl(a[20] ^ d0, 18);
    const std::uint64_t b15 = std::rotl(a[4] ^ d4, 27);
    const std::uint64_t b16 = std::rotl(a[5] ^ d0, 36);
    const std::uint64_t b17 = std::rotl(a[11] ^ d1, 10);
    const std::uint64_t b18 = std::rotl(a[17] ^ d2, 15);
    const std::uint64_t b19 = std::rotl(a[23] ^ d3, 56);
    const std::uint64_t b20 = std::rotl(a[2] ^ d2, 62);
    const std::uint64_t b21 = std::rotl(a[8] ^ d3, 55);
    const std::uint64_t b22 = std::rotl(a[14] ^ d4, 39);
    const std::uint64_t b23 = std::rotl(a[15] ^ d0, 41);
    const std::uint64_t b24 = std::rotl(a[21] ^ d1, 2);
    // Chi: each lane is XORed with the complement of the next lane in its row ANDed with the lane
    // after that, wrapping within the row of five.
    a[0] = b0 ^ (~b1 & b2);
    a[1] = b1 ^ (~b2 & b3);
    a[2] = b2 ^ (~b3 & b4);
    a[3] = b3 ^ (~b4 & b0);
    a[4] = b4 ^ (~b0 & b1);
    a[5] = b5 ^ (~b6 & b7);
    a[6] = b6 ^ (~b7 & b8);
    a[7] = b7 ^ (~b8 & b9);
    a[8] = b8 ^ (~b9 & b5);
    a[9] = b9 ^ (~b5 & b6);
    a[10] = b10 ^ (~b11 & b12);
    a[11] = b11 ^ (~b12 & b13);
    a[12] = b12 ^ (~b13 & b14);
    a[13] = b13 ^ (~b14 & b10);
    a[14] = b14 ^ (~b10 & b11);
    a[15] = b15 ^ (~b16 & b17);
    a[16] = b16 ^ (~b17 & b18);
    a[17] = b17 ^ (~b18 & b19);
    a[18] = b18 ^ (~b19 & b15);
    a[19] = b19 ^ (~b15 & b16);
    a[20] = b20 ^ (~b21 & b22);
    a[21] = b21 ^ (~b22 & b23);
    a[22] = b22 ^ (~b23 & b24);
    a[23] = b23 ^ (~b24 & b20);
    a[24] = b24 ^ (~b20 & b21);
    a[0] ^= rc;
  }
}

inline void absorb_block(std::uint64_t (&a)[25], const std::uint8_t* block) noexcept {
  for (std::size_t i = 0; i < kRateLanes; ++i) a[i] ^= load_le(block + 8 * i);
  keccak_f(a);
}

}  // namespace

Hash32 keccak256(std::span<const std::uint8_t> data) noexcept {
  std::uint64_t a[25] = {};
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  // Absorbs every full block straight from the input. An input of exactly 136 bytes absorbs one
  // block here and leaves left at 0.
  for (; left >= kRate; left -= kRate, p += kRate) absorb_block(a, p);

  std::uint8_t last[kRate] = {};
  if (left != 0) std::memcpy(last, p, left);
  // Pads in place with 0x01 right after the data and 0x80 on the last byte. With 135 bytes left,
  // the two land on one byte and make 0x81; with none left, the final block is padding only, as
  // for empty input.
  last[left] ^= 0x01;
  last[kRate - 1] ^= 0x80;
  absorb_block(a, last);

  Hash32 out;
  // The four 8-byte lanes give the 32 output bytes.
  for (std::size_t i = 0; i < 4; ++i) store_le(out.data() + 8 * i, a[i]);
  return out;
}

}  // namespace corvane::signer
