#include "keystore/index.hpp"

#include "keystore/credentials.hpp"
#include "keystore/record.hpp"

namespace corvane::keystore {
namespace {

std::string unreadable(std::string_view detail) {
  return "the stored account list cannot be read, so no account was added: " + std::string(detail);
}

}  // namespace

AccountListing list_accounts() {
  AccountListing listing;
  auto entry = credential_entry(kAccountsIndexEntry);
  if (!entry) return listing;
  auto text = credstore::read_entry(*entry);
  if (!text) {
    const credstore::Failure& failure = text.error();
    if (failure.kind == credstore::FailureKind::no_entry) return listing;
    listing.store = failure.kind == credstore::FailureKind::locked ? StoreAccess::locked : StoreAccess::unavailable;
    listing.error = failure.text;
    return listing;
  }
  if (auto names = parse_string_list(*text)) listing.names = std::move(*names);
  return listing;
}

std::vector<std::string> load_account_index() { return list_accounts().names; }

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
