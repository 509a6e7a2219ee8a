// Creating, importing and migrating accounts; unlocking and revealing them.
#pragma once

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

}  // namespace corvane::keystore
