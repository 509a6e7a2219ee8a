// Recursive Length Prefix encoding of byte strings, scalars and the nine-item legacy
// transaction list. Pure functions; every input has exactly one encoding.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/u128.hpp"
#include "signer/signer.hpp"

namespace corvane::signer {

using Bytes = std::vector<std::uint8_t>;

// Big-endian bytes from the most significant non-zero byte on; empty for 0.
Bytes minimal_be_bytes(u128 value);
// The bytes from the first non-zero one on; empty for 32 zero bytes.
Bytes strip_leading_zeros32(std::span<const std::uint8_t, 32> bytes);
// One RLP string item for `payload`.
Bytes rlp_encode_bytes(std::span<const std::uint8_t> payload);
// The RLP list nonce, gasPrice, gasLimit, to, value, data, item7, item8, item9, where the
// last three are complete encoded items taken as they are.
Bytes rlp_encode_transaction(const LegacyTransaction& tx, Bytes item7, Bytes item8, Bytes item9);

}  // namespace corvane::signer
