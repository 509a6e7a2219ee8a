// The sealed key record and the account index as stored texts: writers and strict readers.
// (Free of <expected>, so the fuzz build can compile it with any C++20 compiler.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::keystore {

// The sealed key record, fields in stored order.
struct Keystore {
  std::uint8_t v = 0;
  std::string salt;
  std::string nonce;
  std::string ct;
  std::string kind;
  std::string address;
  bool operator==(const Keystore&) const = default;
};

inline constexpr std::string_view kKeystoreExpecting = "struct Keystore";

// {"v":2,"salt":"…","nonce":"…","ct":"…","kind":"…","address":"…"}: compact, field order.
std::string serialize_keystore(const Keystore& record);
// ["a","b"]: a compact JSON array of strings.
std::string serialize_string_list(const std::vector<std::string>& names);

// Reads a whole stored record text (object or array form, white space around it allowed).
// On refusal answers false with `error` set to "{message} at line {l} column {c}".
bool read_keystore_text(std::string_view text, Keystore& out, std::string& error);

// Reads a whole text that must be one JSON array of strings.
bool read_string_list_text(std::string_view text, std::vector<std::string>& out, std::string& error);

}  // namespace corvane::keystore
