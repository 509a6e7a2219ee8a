#include "keystore/accounts.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>

#include "common/hex.hpp"
#include "common/utf8.hpp"
#include "keystore/accounts_lock.hpp"
#include "keystore/credentials.hpp"
#include "keystore/index.hpp"
#include "keystore/record.hpp"
#include "keystore/phrase.hpp"
#include "keystore/seal.hpp"
#include "signer/signer.hpp"

namespace corvane::keystore {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Trimmed of white space, then of every leading "0x".
std::string_view strip_key_text(std::string_view text) {
  text = trim_unicode_white_space(text);
  while (text.starts_with("0x")) text.remove_prefix(2);
  return text;
}

bool is_raw_key_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string already_exists(std::string_view name) {
  return "an account called \"" + std::string(name) + "\" already exists";
}

// The key a migration brings, whose unlisted record under the name completes it rather than
// refusing it: only a record that the password given opens to this very key.
struct SameKey {
  std::string_view address;
  std::span<const std::uint8_t> key;
  std::string_view password;
};

// Whether a stored record names `address` (any letter case); never for an empty address.
bool record_names(std::string_view record, std::string_view address) {
  if (address.empty()) return false;
  auto parsed = parse_keystore(record);
  if (!parsed || parsed->address.size() != address.size()) return false;
  const auto folded = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  return std::equal(address.begin(), address.end(), parsed->address.begin(),
                    [&](char a, char b) { return folded(a) == folded(b); });
}

bool record_holds(std::string_view record, const SameKey& same) {
  if (!record_names(record, same.address)) return false;
  auto opened = open_secret(record, same.password);
  return opened && opened->kind == kKindRaw && opened->plaintext.size() == same.key.size() &&
         CRYPTO_memcmp(opened->plaintext.data(), same.key.data(), same.key.size()) == 0;
}

// With the lock held, the record found in "account-<name>": a record is an account, so the
// name is listed if it is not (an index write that failed left it out). Success when it was
// not listed and holds `same`: the same key stored again under the same password completes
// what the failed listing left undone. Otherwise the name is taken.
Result<void> settle_taken_name(const AccountsLock& held, std::string_view name, std::string_view record,
                               const std::optional<SameKey>& same) {
  auto index_text = prepare_index_addition(name);
  const bool unlisted = index_text && *index_text;
  auto listed =
      index_text ? write_index_addition(held, *index_text) : Result<void>(std::unexpected(index_text.error()));
  if (unlisted && same && record_holds(record, *same)) return listed;
  return std::unexpected(already_exists(name));
}

// The checks of validate_new_account. True: the name is free. False: its record, unlisted
// until now, holds the key of `same` and is listed now, so there is nothing left to store.
Result<bool> check_new_account(std::string_view name, std::string_view password, const std::optional<SameKey>& same) {
  if (trim_unicode_white_space(name).empty()) return std::unexpected(std::string(kNameYourAccount));
  if (count_scalar_values(password) < 8) return std::unexpected(std::string(kShortPassword));
  auto existing = read_credential(account_entry_name(name));
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (!*existing) return true;
  auto held = AccountsLock::take();
  if (!held) return std::unexpected(already_exists(name));
  auto again = read_credential(account_entry_name(name));
  if (!again) return std::unexpected(std::move(again.error()));
  if (!*again) return true;  // cannot happen: nothing removes a record
  if (auto settled = settle_taken_name(*held, name, **again, same); !settled)
    return std::unexpected(std::move(settled.error()));
  return false;
}

// Seals the secret, then under the accounts lock: checks the name still free, writes the
// record and lists the name. The index update is tried (stored index read, new text within
// the store's limit) before the record is written, so a name is not left taken but unlisted
// by a failure that can be foreseen.
Result<void> store_new_account(std::string_view name, std::span<const std::uint8_t> plaintext,
                               std::string_view password, std::string_view kind, std::string_view address,
                               const std::optional<SameKey>& same = std::nullopt) {
  auto record = seal_secret(plaintext, password, kind, address);
  if (!record) return std::unexpected(std::move(record.error()));
  auto held = AccountsLock::take();
  if (!held) return std::unexpected(std::move(held.error()));
  auto existing = read_credential(account_entry_name(name));
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (*existing) return settle_taken_name(*held, name, **existing, same);
  auto index_text = prepare_index_addition(name);
  if (!index_text) return std::unexpected(std::move(index_text.error()));
  if (auto written = write_credential(account_entry_name(name), *record); !written) return written;
  return write_index_addition(*held, *index_text);
}

// import_raw_key; `migrating`, when set, is the older key's address: an unlisted record under
// `name` that the password opens to that same key completes the operation rather than
// refusing it.
Result<std::string> store_raw_key(std::string_view name, std::string_view key_text, std::string_view password,
                                  std::optional<std::string_view> migrating) {
  auto key_bytes = raw_key_bytes(key_text);
  std::optional<SameKey> same;
  if (migrating && !migrating->empty() && key_bytes) same = SameKey{*migrating, key_bytes->span(), password};
  auto free = check_new_account(name, password, same);
  if (!free) return std::unexpected(std::move(free.error()));
  if (!*free) return std::string(*migrating);
  if (!key_bytes) return std::unexpected(std::move(key_bytes.error()));
  const std::span<const std::uint8_t, 32> key(key_bytes->data(), 32);
  auto address = signer::checksum_address(key);
  if (!address) return std::unexpected(std::move(address.error()));
  if (auto stored = store_new_account(name, key, password, kKindRaw, *address, same); !stored)
    return std::unexpected(std::move(stored.error()));
  return std::move(*address);
}

}  // namespace

std::string account_entry_name(std::string_view name) {
  std::string entry(kAccountEntryPrefix);
  entry.append(name);
  return entry;
}

Result<void> validate_new_account(std::string_view name, std::string_view password) {
  auto free = check_new_account(name, password, std::nullopt);
  if (!free) return std::unexpected(std::move(free.error()));
  return {};
}

Result<CreatedAccount> create_account(std::string_view name, std::string_view password) {
  if (auto ok = validate_new_account(name, password); !ok) return std::unexpected(std::move(ok.error()));
  SecretKey32 entropy;
  if (auto r = random_bytes(entropy.span()); !r) return std::unexpected(std::move(r.error()));
  SecretBytes phrase = bip39_mnemonic_from_entropy(entropy.span());
  entropy.wipe();
  auto key = key_from_phrase(phrase.view());
  if (!key) return std::unexpected(std::move(key.error()));
  auto address = signer::checksum_address(key->span());
  if (!address) return std::unexpected(std::move(address.error()));
  if (auto stored = store_new_account(name, phrase.span(), password, kKindMnemonic, *address); !stored)
    return std::unexpected(std::move(stored.error()));
  return CreatedAccount{std::move(*address), std::move(phrase)};
}

Result<SecretBytes> raw_key_bytes(std::string_view key_text) {
  const std::string_view digits = strip_key_text(key_text);
  if (digits.size() % 2 != 0) return std::unexpected(std::string(kOddNumberOfDigits));
  SecretBytes key_bytes(digits.size() / 2);
  if (auto decoded = hex_decode_into(digits, key_bytes.span()); !decoded)
    return std::unexpected(std::move(decoded.error()));
  if (key_bytes.size() != 32) return std::unexpected(std::string(kKeyLength));
  return key_bytes;
}

Result<std::string> import_raw_key(std::string_view name, std::string_view key_text, std::string_view password) {
  return store_raw_key(name, key_text, password, std::nullopt);
}

Result<std::string> import_account(std::string_view name, std::string_view secret, std::string_view password) {
  if (is_raw_key_text(strip_key_text(secret))) return import_raw_key(name, secret, password);
  if (auto ok = validate_new_account(name, password); !ok) return std::unexpected(std::move(ok.error()));
  auto key = key_from_phrase(secret);
  if (!key) return std::unexpected(std::move(key.error()));
  auto address = signer::checksum_address(key->span());
  if (!address) return std::unexpected(std::move(address.error()));
  const std::string_view phrase = trim_unicode_white_space(secret);
  if (auto stored = store_new_account(name, bytes_of(phrase), password, kKindMnemonic, *address); !stored)
    return std::unexpected(std::move(stored.error()));
  return std::move(*address);
}

// An unlisted record under `name` that the password opens to the older key (a migration whose
// listing failed) completes the migration: it is listed, and kept as it was sealed. Under
// another password it is listed all the same, and the name is refused as taken.
Result<std::string> migrate_legacy_key(std::string_view name, std::string_view password) {
  auto legacy = read_credential(kLegacyKeyEntry);
  if (!legacy) return std::unexpected(std::move(legacy.error()));
  if (!*legacy) return std::unexpected(std::string(kNoLegacyKey));
  SecretBytes text{std::string_view(**legacy)};
  secure_wipe(**legacy);
  std::string legacy_address;
  if (auto key = raw_key_bytes(text.view())) {
    if (auto address = signer::checksum_address(std::span<const std::uint8_t, 32>(key->data(), 32)))
      legacy_address = std::move(*address);
  }
  return store_raw_key(name, text.view(), password, legacy_address);
}

void retire_legacy_key(std::string_view name, std::span<const std::uint8_t, 32> key) {
  auto legacy = read_credential(kLegacyKeyEntry);
  if (!legacy || !*legacy) return;
  auto legacy_key = raw_key_bytes(**legacy);
  secure_wipe(**legacy);
  if (!legacy_key || CRYPTO_memcmp(legacy_key->data(), key.data(), key.size()) != 0) return;
  const auto listed = load_account_index();
  if (std::find(listed.begin(), listed.end(), name) == listed.end()) return;
  (void)remove_credential(kLegacyKeyEntry);
}

}  // namespace corvane::keystore
