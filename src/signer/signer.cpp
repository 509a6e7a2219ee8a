/*
 * Builds the three public operations on the signing key. Each one first turns the raw secret into
 * a SigningKey and passes that error text through unchanged. Each then hashes with Keccak-256 and,
 * for signing, signs the 32-byte digest with a recoverable ECDSA signature.
 */
#include "signer/signer.hpp"

#include <charconv>
#include <cstring>

#include "common/hex.hpp"
#include "signer/address.hpp"
#include "signer/keccak.hpp"
#include "signer/rlp.hpp"
#include "signer/signing_key.hpp"

namespace corvane::signer {
namespace {

// Written as two adjacent literals because in "\x19E" the E would be read as one more hex digit of
// the escape.
constexpr std::string_view kMessagePrefix = "\x19" "Ethereum Signed Message:\n";

}  // namespace

std::expected<std::string, std::string> checksum_address(PrivateKey key) {
  const auto sk = signing_key_from_secret(key);
  if (!sk) return std::unexpected(sk.error());
  const auto point = sk->public_uncompressed();
  // Drops the leading 0x04 of the SEC1 form, keeping X and Y.
  return checksum_address_text(address_of_point(std::span(point).subspan<1, 64>()));
}

std::expected<std::string, std::string> sign_message(PrivateKey key, std::span<const std::uint8_t> message) {
  const auto sk = signing_key_from_secret(key);
  if (!sk) return std::unexpected(sk.error());

  char digits[20];  // the decimal length of any 64-bit size
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(message.size()));
  (void)ec;
  const std::size_t digit_count = static_cast<std::size_t>(end - digits);

  Hash32 digest;
  {
    // The hashed bytes are the prefix, the decimal byte count and the message: for "hi" that is
    // the prefix followed by "2hi".
    std::vector<std::uint8_t> payload(kMessagePrefix.size() + digit_count + message.size());
    std::uint8_t* p = payload.data();
    std::memcpy(p, kMessagePrefix.data(), kMessagePrefix.size());
    std::memcpy(p + kMessagePrefix.size(), digits, digit_count);
    // Skips the copy for an empty message, whose data pointer may be null.
    if (!message.empty()) std::memcpy(p + kMessagePrefix.size() + digit_count, message.data(), message.size());
    digest = keccak256(payload);
  }

  const auto sig = ecdsa_sign_prehash_recoverable(*sk, digest);
  if (!sig) return std::unexpected(sig.error());
  std::string out;
  out.reserve(132);
  out += "0x";
  hex_append_lower(out, sig->r);
  hex_append_lower(out, sig->s);
  // Recovery ids 0 to 3 give a last byte of 27 to 30. The 132 reserved chars are "0x", 64 each for
  // r and s, and 2 for v.
  const std::uint8_t v = static_cast<std::uint8_t>(27 + sig->recovery_id);
  hex_append_lower(out, std::span(&v, 1));
  return out;
}

std::expected<std::string, std::string> sign_transaction(PrivateKey key, const LegacyTransaction& tx) {
  const auto sk = signing_key_from_secret(key);
  if (!sk) return std::unexpected(sk.error());

  const Bytes empty_item{0x80};
  // The hash covers the list with the chain id, followed by two empty strings (0x80) in the places
  // where r and s will go.
  const Hash32 prehash = keccak256(
      rlp_encode_transaction(tx, rlp_encode_bytes(minimal_be_bytes(tx.chain_id)), empty_item, empty_item));

  const auto sig = ecdsa_sign_prehash_recoverable(*sk, prehash);
  if (!sig) return std::unexpected(sig.error());

  // Computed in u128 so that a large chain id cannot wrap; chain id 1 with recovery id 0 gives 37.
  const u128 v = static_cast<u128>(tx.chain_id) * 2 + 35 + sig->recovery_id;
  const Bytes signed_list =
      rlp_encode_transaction(tx, rlp_encode_bytes(minimal_be_bytes(v)), rlp_encode_bytes(strip_leading_zeros32(sig->r)),
                             rlp_encode_bytes(strip_leading_zeros32(sig->s)));
  std::string out;
  out.reserve(2 + 2 * signed_list.size());
  out += "0x";
  hex_append_lower(out, signed_list);
  return out;
}

}  // namespace corvane::signer
