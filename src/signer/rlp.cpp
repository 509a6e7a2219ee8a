/*
 * Encodes scalars and byte strings as RLP items and assembles the legacy transaction list. Scalars
 * become their minimal big-endian bytes inside a caller's 16-byte stack buffer. The list's payload
 * size is summed first with string_item_size, so the header can be written ahead of the items into
 * one exactly reserved vector.
 */
#include "signer/rlp.hpp"

namespace corvane::signer {
namespace {

constexpr std::size_t kLongestHeader = 9;  // one prefix byte and an eight-byte length

// Writes the minimal big-endian bytes of `value` into the end of `buf`; returns them.
std::span<const std::uint8_t> scalar_bytes(u128 value, std::uint8_t (&buf)[16]) noexcept {
  // Fills from the back: 0x0102 leaves buf[14] = 0x01 and buf[15] = 0x02 and returns those two
  // bytes; 0 returns an empty span.
  std::size_t start = 16;
  while (value != 0) {
    buf[--start] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
  return {buf + start, 16 - start};
}

std::size_t length_of_length(std::size_t n) noexcept {
  // Counts the bytes needed to write n: 55 needs 1, 256 needs 2 and 0 needs 0.
  std::size_t len = 0;
  for (; n != 0; n >>= 8) ++len;
  return len;
}

bool stands_for_itself(std::span<const std::uint8_t> payload) noexcept {
  // A lone byte below 0x80 is its own encoding with no header, so 0x7f encodes as 0x7f but 0x80
  // encodes as 0x81 0x80.
  return payload.size() == 1 && payload[0] < 0x80;
}

std::size_t string_item_size(std::span<const std::uint8_t> payload) noexcept {
  // Must match exactly what append_string_item writes, or the list header will disagree with the
  // bytes after it.
  if (stands_for_itself(payload)) return 1;
  if (payload.size() <= 55) return 1 + payload.size();
  return 1 + length_of_length(payload.size()) + payload.size();
}

// Header for a payload of `n` bytes: short form `short_base` + n up to 55 bytes, else
// `short_base` + 55 + (length of the length) followed by the length.
void append_header(Bytes& out, std::size_t n, std::uint8_t short_base) {
  // Example: 60 bytes under base 0x80 give 0xB8 then 0x3C, and the same length as a list under
  // 0xC0 gives 0xF8 0x3C. An empty payload gives only the base byte.
  if (n <= 55) {
    out.push_back(static_cast<std::uint8_t>(short_base + n));
    return;
  }
  std::uint8_t buf[16];
  const auto len = scalar_bytes(n, buf);
  out.push_back(static_cast<std::uint8_t>(short_base + 55 + len.size()));
  out.insert(out.end(), len.begin(), len.end());
}

void append_string_item(Bytes& out, std::span<const std::uint8_t> payload) {
  if (stands_for_itself(payload)) {
    out.push_back(payload[0]);
    return;
  }
  append_header(out, payload.size(), 0x80);
  out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace

Bytes minimal_be_bytes(u128 value) {
  std::uint8_t buf[16];
  const auto bytes = scalar_bytes(value, buf);
  return Bytes(bytes.begin(), bytes.end());
}

Bytes strip_leading_zeros32(std::span<const std::uint8_t, 32> bytes) {
  std::size_t start = 0;
  while (start < bytes.size() && bytes[start] == 0) ++start;
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
}

Bytes rlp_encode_bytes(std::span<const std::uint8_t> payload) {
  Bytes out;
  out.reserve(payload.size() + kLongestHeader);
  append_string_item(out, payload);
  return out;
}

Bytes rlp_encode_transaction(const LegacyTransaction& tx, Bytes item7, Bytes item8, Bytes item9) {
  std::uint8_t nonce_buf[16], price_buf[16], limit_buf[16], value_buf[16];
  const auto nonce = scalar_bytes(tx.nonce, nonce_buf);
  const auto gas_price = scalar_bytes(tx.gas_price, price_buf);
  const auto gas_limit = scalar_bytes(tx.gas_limit, limit_buf);
  const auto value = scalar_bytes(tx.value, value_buf);
  const std::span<const std::uint8_t> data(tx.data);

  // The recipient is always the 21-byte item 0x94 and the 20 bytes as they are.
  const std::size_t payload = string_item_size(nonce) + string_item_size(gas_price) +
                              string_item_size(gas_limit) + 1 + tx.to.size() + string_item_size(value) +
                              string_item_size(data) + item7.size() + item8.size() + item9.size();
  Bytes out;
  out.reserve(payload + kLongestHeader);
  append_header(out, payload, 0xC0);
  append_string_item(out, nonce);
  append_string_item(out, gas_price);
  append_string_item(out, gas_limit);
  // The 20 bytes can never stand for themselves, so their header is always 0x80 + 20.
  out.push_back(static_cast<std::uint8_t>(0x80 + tx.to.size()));
  out.insert(out.end(), tx.to.begin(), tx.to.end());
  append_string_item(out, value);
  append_string_item(out, data);
  // Items 7 to 9 are copied unchanged. Callers pass finished encodings, which is why their plain
  // sizes are added to the payload.
  out.insert(out.end(), item7.begin(), item7.end());
  out.insert(out.end(), item8.begin(), item8.end());
  out.insert(out.end(), item9.begin(), item9.end());
  return out;
}

}  // namespace corvane::signer
