// Creating, importing and migrating accounts; unlocking and revealing them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "keystore/keystore.hpp"

namespace corvane::keystore {

inline constexpr std::string_view kNameYourAccount = "name your account";
inline constexpr std::string_view kShortPassword = "use a password of at least 8 characters";
inline constexpr std::string_view kNoLegacyKey = "no v1 key found on this machine";
inline constexpr std::string_view kKeyLength = "a private key is 32 bytes (64 hex characters)";
inline constexpr std::string_view kNoSuchAccount = "no such account";
inline constexpr std::string_view kStoredKeyLength = "stored key is not 32 bytes";

std::string account_entry_name(std::string_view name);

// The checks every new account passes: a name that is not blank, a password of at least 8
// characters, and a free entry "account-<name>".
Result<void> validate_new_account(std::string_view name, std::string_view password);

Result<std::string> import_raw_key(std::string_view name, std::string_view key_text, std::string_view password);

// The 32 bytes of a hex key text (white space and leading "0x" tolerated).
Result<SecretBytes> raw_key_bytes(std::string_view key_text);

// Removes the older device key ("owner-signer") once it is safe in a protected account: the
// account `name`, just opened with its password to `key`, holds the same key and is listed
// in the index. Anything else, or a failed removal, keeps the entry for a later unlock.
void retire_legacy_key(std::string_view name, std::span<const std::uint8_t, 32> key);

}  // namespace corvane::keystore
