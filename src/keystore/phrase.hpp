// Recovery phrases (BIP-39, English list, 24 words) and the account key at m/44'/60'/0'/0/0
// (BIP-32).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "keystore/keystore.hpp"

namespace corvane::keystore {

inline constexpr std::string_view kInvalidPhrase = "that recovery phrase is not valid";
inline constexpr std::string_view kCryptographicError = "cryptographic error";
inline constexpr std::string_view kAccountPath = "m/44'/60'/0'/0/0";

// The English list as committed: 2048 words, each followed by a line feed.
std::string_view bip39_english_text();
// The word at `index` (0 to 2047).
std::string_view bip39_word(std::size_t index);
// Exact, byte-for-byte lookup.
std::optional<std::uint16_t> bip39_word_index(std::string_view word);

// The 24-word phrase of 32 bytes of entropy, words joined by single spaces.
SecretBytes bip39_mnemonic_from_entropy(std::span<const std::uint8_t, 32> entropy);

// The private key at `path` below the BIP-32 master key of a 64-byte seed.
Result<SecretKey32> bip32_derive_path(std::span<const std::uint8_t, 64> seed, std::string_view path);

// The account key of a 24-word phrase (surrounding white space allowed).
Result<SecretKey32> key_from_phrase(std::string_view phrase);

}  // namespace corvane::keystore
