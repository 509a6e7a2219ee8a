// The keystore's operations used by the commands. Every failure is an error text that the
// command passes to the page unchanged.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.hpp"

namespace corvane::keystore {

template <class T>
using Result = std::expected<T, std::string>;

struct CreatedAccount {
  std::string address;
  SecretBytes phrase;  // the 24 words, shown once
};

struct RevealedSecret {
  std::string kind;     // "phrase" or "key"
  SecretBytes secret;   // the phrase, or "0x" and 64 hex digits
};

struct UnlockedStatus {
  std::string name;
  std::string address;
};

// Unlocked slot.
Result<SecretKey32> require_unlocked_key();  // "wallet is locked"
std::optional<UnlockedStatus> unlocked_status();
void lock_account();

// Whether the store could be read: a locked keyring is told apart from one that holds nothing.
enum class StoreAccess { readable, locked, unavailable };

struct AccountListing {
  std::vector<std::string> names;  // empty unless the store was read
  StoreAccess store = StoreAccess::readable;
  std::string error;  // the store's text when it could not be read
};

// Credential entries and the index.
Result<std::optional<std::string>> read_credential(std::string_view entry_name);
std::vector<std::string> load_account_index();
// The index as load_account_index gives it, and whether the store could be read at all (an
// index that reads but does not parse leaves the store readable). Copies of the index in
// several keyrings are listed as one: the oldest as it stands, then each name of the others
// that it lacks.
AccountListing list_accounts();

// Whether the older device key is stored, read once: a locked keyring is told apart from one
// without it; any other read failure counts as absent. The text itself is dropped at once.
enum class LegacyKey { absent, present, locked };
LegacyKey legacy_key_state();

// Accounts.
Result<CreatedAccount> create_account(std::string_view name, std::string_view password);
Result<std::string> import_account(std::string_view name, std::string_view secret, std::string_view password);
Result<std::string> migrate_legacy_key(std::string_view name, std::string_view password);
Result<std::string> unlock_account(std::string_view name, std::string_view password);
Result<RevealedSecret> reveal_account(std::string_view name, std::string_view password);

// API-key entries ("apikey-<name>").
Result<std::optional<std::string>> get_api_key(std::string_view name);
Result<void> store_api_key(std::string_view name, std::string_view key);

}  // namespace corvane::keystore
