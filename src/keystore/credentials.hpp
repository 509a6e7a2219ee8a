// Credential entries under the service "corvane-wallet": open, read (text, absent or error
// text), write (create or replace) and remove. Every store failure becomes its one-line text.
#pragma once

#include <string_view>

#include "keystore/keystore.hpp"
#include "platform/credstore/credstore.hpp"

namespace corvane::keystore {

inline constexpr std::string_view kAccountsIndexEntry = "accounts-index";
inline constexpr std::string_view kLegacyKeyEntry = "owner-signer";
inline constexpr std::string_view kAccountEntryPrefix = "account-";
inline constexpr std::string_view kApiKeyEntryPrefix = "apikey-";

Result<credstore::Entry> credential_entry(std::string_view entry_name);
Result<void> write_credential(std::string_view entry_name, std::string_view value);
// Deletes the entry; one that is not there is no failure.
Result<void> remove_credential(std::string_view entry_name);
// The store's limits for a value, checked without writing it.
Result<void> check_credential_value(std::string_view value);

Result<credstore::Entry> apikey_entry(std::string_view name);

// Read and write of an opened entry.
Result<std::optional<std::string>> read_entry_text(const credstore::Entry& entry);
Result<void> write_entry_text(const credstore::Entry& entry, std::string_view value);

}  // namespace corvane::keystore
