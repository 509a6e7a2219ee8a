// The sealed key record and the account index: writers and readers of their stored texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "keystore/keystore.hpp"
#include "keystore/record_reader.hpp"

namespace corvane::keystore {

// {"v":2,"salt":"…","nonce":"…","ct":"…","kind":"…","address":"…"}: compact, field order.
std::string serialize_keystore(const Keystore& record);
// The record, or "{message} at line {l} column {c}".
Result<Keystore> parse_keystore(std::string_view text);

// ["a","b"]: compact JSON array of strings.
std::string serialize_string_list(const std::vector<std::string>& names);
Result<std::vector<std::string>> parse_string_list(std::string_view text);

}  // namespace corvane::keystore
