// Readers of the sealed key record and the account index with the keystore's error texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "keystore/keystore.hpp"
#include "keystore/record_text.hpp"

namespace corvane::keystore {

// The record, or "{message} at line {l} column {c}".
Result<Keystore> parse_keystore(std::string_view text);

Result<std::vector<std::string>> parse_string_list(std::string_view text);

}  // namespace corvane::keystore
