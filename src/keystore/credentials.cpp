/*
 * Thin layer over the platform credential store for the "corvane-wallet" service. Each call opens
 * the named entry, then reads, writes or removes it, and reduces any store failure to its text
 * alone, so callers only ever see a plain string. On the read path a missing entry is an empty
 * optional, not an error. API keys live under entry names made by prefixing "apikey-".
 */
#include "keystore/credentials.hpp"

namespace corvane::keystore {

Result<credstore::Entry> credential_entry(std::string_view entry_name) {
  auto entry = credstore::open_entry(credstore::kServiceName, entry_name);
  if (!entry) return std::unexpected(std::move(entry.error().text));
  return std::move(*entry);
}

// A missing entry is an answer, not a failure, so it comes back as an empty optional. Every other
// failure kind is reduced to its text.
Result<std::optional<std::string>> read_entry_text(const credstore::Entry& entry) {
  auto text = credstore::read_entry(entry);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error().kind == credstore::FailureKind::no_entry) return std::optional<std::string>();
  return std::unexpected(std::move(text.error().text));
}

Result<void> write_entry_text(const credstore::Entry& entry, std::string_view value) {
  auto done = credstore::write_entry(entry, value);
  if (!done) return std::unexpected(std::move(done.error().text));
  return {};
}

Result<std::optional<std::string>> read_credential(std::string_view entry_name) {
  auto entry = credential_entry(entry_name);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return read_entry_text(*entry);
}

// Answers present, absent or locked without ever returning the value. Any open or read failure
// other than a locked store counts as absent.
LegacyKey legacy_key_state() {
  auto entry = credstore::open_entry(credstore::kServiceName, kLegacyKeyEntry);
  if (!entry) return entry.error().kind == credstore::FailureKind::locked ? LegacyKey::locked : LegacyKey::absent;
  auto text = credstore::read_entry(*entry);
  if (text) {
    // Only the fact that the value could be read matters here, so its bytes are wiped before the
    // string is released.
    secure_wipe(text->data(), text->size());
    return LegacyKey::present;
  }
  return text.error().kind == credstore::FailureKind::locked ? LegacyKey::locked : LegacyKey::absent;
}

Result<void> write_credential(std::string_view entry_name, std::string_view value) {
  auto entry = credential_entry(entry_name);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return write_entry_text(*entry, value);
}

Result<void> remove_credential(std::string_view entry_name) {
  auto entry = credential_entry(entry_name);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto done = credstore::remove_entry(*entry);
  if (!done) return std::unexpected(std::move(done.error().text));
  return {};
}

Result<void> check_credential_value(std::string_view value) {
  auto ok = credstore::check_value(value);
  if (!ok) return std::unexpected(std::move(ok.error().text));
  return {};
}

// For example, the name "main" gives the entry "apikey-main". The name is appended as given, so an
// empty name gives "apikey-".
Result<credstore::Entry> apikey_entry(std::string_view name) {
  std::string entry_name(kApiKeyEntryPrefix);
  entry_name.append(name);
  return credential_entry(entry_name);
}

Result<std::optional<std::string>> get_api_key(std::string_view name) {
  auto entry = apikey_entry(name);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return read_entry_text(*entry);
}

Result<void> store_api_key(std::string_view name, std::string_view key) {
  auto entry = apikey_entry(name);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return write_entry_text(*entry, key);
}

}  // namespace corvane::keystore
