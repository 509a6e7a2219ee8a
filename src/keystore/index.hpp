// The account index: the names of the stored accounts, in the order they were added.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "keystore/keystore.hpp"

namespace corvane::keystore {

// Lists `name` unless it is listed already. The list is read back after each write, and the
// name added again while another process's write has dropped it.
Result<void> add_to_account_index(std::string_view name);

// The index text that adding `name` will write, or absent when the name is listed already.
// Fails, writing nothing, when the stored index cannot be read or understood (so it is
// never replaced by a list that lacks its names) and when the new text exceeds the store's
// limit for a value.
Result<std::optional<std::string>> prepare_index_addition(std::string_view name);

}  // namespace corvane::keystore
