#include "keystore/index.hpp"

#include <algorithm>

#include "keystore/credentials.hpp"
#include "keystore/record.hpp"

namespace corvane::keystore {
namespace {

std::string unreadable(std::string_view detail) {
  return "the stored account list cannot be read, so no account was added: " + std::string(detail);
}

// Every stored copy of the index, oldest first; none when there is no index.
credstore::Outcome<std::vector<std::string>> index_copies() {
  auto entry = credstore::open_entry(credstore::kServiceName, kAccountsIndexEntry);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto copies = credstore::read_entry_copies(*entry);
  if (!copies && copies.error().kind == credstore::FailureKind::no_entry) return std::vector<std::string>();
  return copies;
}

// The oldest copy as it stands, then the names of each later copy that are not listed yet.
void merge_names(std::vector<std::string>& into, std::vector<std::string>&& names, bool first) {
  if (first) {
    into = std::move(names);
    return;
  }
  for (auto& name : names)
    if (std::find(into.begin(), into.end(), name) == into.end()) into.push_back(std::move(name));
}

}  // namespace

AccountListing list_accounts() {
  AccountListing listing;
  auto copies = index_copies();
  if (!copies) {
    const credstore::Failure& failure = copies.error();
    listing.store = failure.kind == credstore::FailureKind::locked ? StoreAccess::locked : StoreAccess::unavailable;
    listing.error = failure.text;
    return listing;
  }
  bool first = true;
  for (const auto& text : *copies) {
    auto names = parse_string_list(text);
    if (!names) continue;
    merge_names(listing.names, std::move(*names), first);
    first = false;
  }
  return listing;
}

std::vector<std::string> load_account_index() { return list_accounts().names; }

// Copies of the index that writes to different keyrings left are merged here (each name once,
// in the order first seen): the write that follows keeps the merged list in one item.
Result<std::optional<std::string>> prepare_index_addition(std::string_view name) {
  auto copies = index_copies();
  if (!copies) return std::unexpected(unreadable(copies.error().text));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < copies->size(); ++i) {
    auto parsed = parse_string_list((*copies)[i]);
    if (!parsed) return std::unexpected(unreadable(parsed.error()));
    merge_names(names, std::move(*parsed), i == 0);
  }
  const bool listed = std::find(names.begin(), names.end(), name) != names.end();
  if (listed && copies->size() < 2) return std::optional<std::string>();
  if (!listed) names.emplace_back(name);
  std::string next = serialize_string_list(names);
  if (auto fits = check_credential_value(next); !fits) return std::unexpected(std::move(fits.error()));
  return std::optional<std::string>(std::move(next));
}

Result<void> write_index_addition(const AccountsLock&, const std::optional<std::string>& text) {
  if (!text) return {};
  return write_credential(kAccountsIndexEntry, *text);
}

Result<void> add_to_account_index(const AccountsLock& held, std::string_view name) {
  auto next = prepare_index_addition(name);
  if (!next) return std::unexpected(std::move(next.error()));
  return write_index_addition(held, *next);
}

}  // namespace corvane::keystore
