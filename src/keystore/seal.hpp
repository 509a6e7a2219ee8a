// Sealing a secret under a password into a record text, and opening it again.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "keystore/keystore.hpp"

namespace corvane::keystore {

inline constexpr std::string_view kWrongPassword = "wrong password";
inline constexpr std::string_view kEncryptionFailed = "encryption failed";
inline constexpr std::string_view kKindMnemonic = "mnemonic";
inline constexpr std::string_view kKindRaw = "raw";

struct OpenedSecret {
  SecretBytes plaintext;
  std::string kind;
};

// Fresh salt and nonce, password key, AES-256-GCM; answers the record text.
Result<std::string> seal_secret(std::span<const std::uint8_t> secret, std::string_view password,
                                std::string_view kind, std::string_view address);
// Reads the record, decodes its fields, derives the key and decrypts.
Result<OpenedSecret> open_secret(std::string_view record_text, std::string_view password);

// `count` bytes from the system's random source.
Result<void> random_bytes(std::span<std::uint8_t> out);

}  // namespace corvane::keystore
