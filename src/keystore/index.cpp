#include "keystore/index.hpp"

#include "keystore/credentials.hpp"
#include "keystore/record.hpp"

namespace corvane::keystore {
namespace {

// How often an addition writes the list before it gives up on seeing its name stay in it.
constexpr int kIndexWrites = 10;

std::string unreadable(std::string_view detail) {
  return "the stored account list cannot be read, so no account was added: " + std::string(detail);
}

std::string kept_changing() { return "the stored account list kept changing, so the account was not added to it"; }

}  // namespace

std::vector<std::string> load_account_index() {
  auto text = read_credential(kAccountsIndexEntry);
  if (!text || !*text) return {};
  auto names = parse_string_list(**text);
  if (!names) return {};
  return std::move(*names);
}

Result<std::optional<std::string>> prepare_index_addition(std::string_view name) {
  auto text = read_credential(kAccountsIndexEntry);
  if (!text) return std::unexpected(unreadable(text.error()));
  std::vector<std::string> names;
  if (*text) {
    auto parsed = parse_string_list(**text);
    if (!parsed) return std::unexpected(unreadable(parsed.error()));
    names = std::move(*parsed);
  }
  for (const auto& listed : names)
    if (listed == name) return std::optional<std::string>();
  names.emplace_back(name);
  std::string next = serialize_string_list(names);
  if (auto fits = check_credential_value(next); !fits) return std::unexpected(std::move(fits.error()));
  return std::optional<std::string>(std::move(next));
}

Result<void> add_to_account_index(std::string_view name) {
  auto next = prepare_index_addition(name);
  if (!next) return std::unexpected(std::move(next.error()));
  for (int written = 0; *next; ++written) {
    if (written == kIndexWrites) return std::unexpected(kept_changing());
    if (auto stored = write_credential(kAccountsIndexEntry, **next); !stored) return stored;
    // Another process may have written a list it read before this write: read the list back
    // and add the name again while it is missing.
    next = prepare_index_addition(name);
    if (!next) return {};  // written; the list cannot be read back to check it
  }
  return {};
}

}  // namespace corvane::keystore
