// The account index: the names of the stored accounts, in the order they were added.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "keystore/accounts_lock.hpp"
#include "keystore/keystore.hpp"

namespace corvane::keystore {

// Lists `name` unless it is listed already. Only the holder of the accounts lock changes the
// index, so no other process's addition can come between the read and the write.
Result<void> add_to_account_index(const AccountsLock& held, std::string_view name);

// The index text that adding `name` will write, or absent when the name is listed already in
// the index's only copy (copies in several keyrings are written back merged, as one).
// Fails, writing nothing, when the stored index cannot be read or understood (so it is
// never replaced by a list that lacks its names) and when the new text exceeds the store's
// limit for a value.
Result<std::optional<std::string>> prepare_index_addition(std::string_view name);

// Writes a text from prepare_index_addition; nothing when it was absent.
Result<void> write_index_addition(const AccountsLock& held, const std::optional<std::string>& text);

}  // namespace corvane::keystore
