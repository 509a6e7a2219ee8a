// Helpers shared by the signer tests: hex fixtures, a strict RLP reader and public-key recovery.
#pragma once

#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/hex.hpp"
#include "signer/address.hpp"
#include "signer/keccak.hpp"
#include "signer/signer.hpp"
#include "signer/signing_key.hpp"

namespace corvane::signer::testing {

inline std::vector<std::uint8_t> bytes_of(std::string_view hex) {
  if (hex.starts_with("0x")) hex.remove_prefix(2);
  auto decoded = hex_decode(hex);
  EXPECT_TRUE(decoded.has_value()) << hex;
  return decoded.value_or(std::vector<std::uint8_t>{});
}

inline std::array<std::uint8_t, 32> key_of(std::string_view hex) {
  const auto b = bytes_of(hex);
  std::array<std::uint8_t, 32> k{};
  EXPECT_EQ(b.size(), 32u) << hex;
  std::copy_n(b.begin(), std::min<std::size_t>(b.size(), 32), k.begin());
  return k;
}

inline std::string hex_of(std::span<const std::uint8_t> b) { return hex_encode_lower(b); }

inline std::string repeat(std::string_view hex, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += hex;
  return out;
}

// EIP-155's example: nonce 9, 20 gwei, gas 21000, to 0x3535...35, 1 ether, chain id 1.
inline LegacyTransaction eip155_example() {
  LegacyTransaction tx;
  tx.nonce = 9;
  tx.gas_price = 20'000'000'000ULL;
  tx.gas_limit = 21'000;
  tx.to.fill(0x35);
  tx.value = 1'000'000'000'000'000'000ULL;
  tx.chain_id = 1;
  return tx;
}

inline constexpr std::string_view kGroupOrderHex = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
// (n - 1) / 2, the largest low s.
inline constexpr std::string_view kHalfOrderHex = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0";

// One decoded RLP item: whether it is a list, and its payload.
struct RlpItem {
  bool list = false;
  std::vector<std::uint8_t> payload;
  std::size_t encoded_size = 0;
};

// Reads one item at the front of `in`, rejecting non-canonical forms. nullopt when malformed.
inline std::optional<RlpItem> rlp_read(std::span<const std::uint8_t> in) {
  if (in.empty()) return std::nullopt;
  const std::uint8_t h = in[0];
  if (h < 0x80) return RlpItem{false, {h}, 1};
  const bool list = h >= 0xC0;
  const std::uint8_t base = list ? 0xC0 : 0x80;
  std::size_t len = 0, hdr = 1;
  if (h - base <= 55) {
    len = h - base;
  } else {
    const std::size_t ll = h - base - 55;
    if (in.size() < 1 + ll || in[1] == 0) return std::nullopt;
    for (std::size_t i = 0; i < ll; ++i) len = (len << 8) | in[1 + i];
    if (len <= 55) return std::nullopt;
    hdr += ll;
  }
  if (in.size() < hdr + len) return std::nullopt;
  if (!list && len == 1 && in[hdr] < 0x80) return std::nullopt;
  return RlpItem{list, {in.begin() + static_cast<std::ptrdiff_t>(hdr), in.begin() + static_cast<std::ptrdiff_t>(hdr + len)},
                 hdr + len};
}

// The items of an RLP list that fills `in` exactly, each as its full encoding.
inline std::optional<std::vector<std::vector<std::uint8_t>>> rlp_list_items(std::span<const std::uint8_t> in) {
  const auto outer = rlp_read(in);
  if (!outer || !outer->list || outer->encoded_size != in.size()) return std::nullopt;
  std::vector<std::vector<std::uint8_t>> items;
  std::span<const std::uint8_t> rest(outer->payload);
  while (!rest.empty()) {
    const auto item = rlp_read(rest);
    if (!item) return std::nullopt;
    items.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(item->encoded_size));
    rest = rest.subspan(item->encoded_size);
  }
  return items;
}

// The checksummed address of the key that made (r, s, recovery id) over `digest`, or "".
inline std::string recover_address(const Hash32& digest, std::span<const std::uint8_t, 32> r,
                                   std::span<const std::uint8_t, 32> s, int recovery_id) {
  std::array<std::uint8_t, 64> rs{};
  std::copy(r.begin(), r.end(), rs.begin());
  std::copy(s.begin(), s.end(), rs.begin() + 32);
  secp256k1_ecdsa_recoverable_signature sig;
  secp256k1_pubkey pub;
  if (secp256k1_ecdsa_recoverable_signature_parse_compact(secp_context(), &sig, rs.data(), recovery_id) != 1 ||
      secp256k1_ecdsa_recover(secp_context(), &pub, &sig, digest.data()) != 1) {
    return "";
  }
  std::array<std::uint8_t, 65> point{};
  std::size_t len = point.size();
  secp256k1_ec_pubkey_serialize(secp_context(), point.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  return checksum_address_text(address_of_point(std::span(point).subspan<1, 64>()));
}

// A big-endian scalar left-padded to 32 bytes (for r and s read back from an RLP item).
inline std::array<std::uint8_t, 32> pad32(std::span<const std::uint8_t> b) {
  std::array<std::uint8_t, 32> out{};
  EXPECT_LE(b.size(), 32u);
  if (b.size() <= 32) std::copy(b.begin(), b.end(), out.end() - static_cast<std::ptrdiff_t>(b.size()));
  return out;
}

}  // namespace corvane::signer::testing
