/*
 * Maps command names to the Command enum and implements the commands that read the unlocked slot
 * and the account store directly. Each body that uses the key asks the keystore for a fresh copy
 * of the unlocked key on every call. The status bodies ask for the unlocked account's name and
 * address, so none of these bodies holds state between calls.
 */
#include "lib/commands.hpp"

#include <array>
#include <utility>

#include "common/hex.hpp"
#include "signer/signer.hpp"

namespace corvane::lib {
namespace {

struct NamedCommand {
  std::string_view name;
  Command command;
};

// In the order compared; the lengths 8 to 23 are the only ones that hold names.
constexpr std::array<NamedCommand, 19> kCommands{{
    {"open_url", Command::open_url},
    {"apikey_get", Command::apikey_get},
    {"record_get", Command::record_get},
    {"record_put", Command::record_put},
    {"slack_call", Command::slack_call},
    {"wallet_state", Command::wallet_state},
    {"account_lock", Command::account_lock},
    {"apikey_store", Command::apikey_store},
    {"signer_status", Command::signer_status},
    {"signer_export", Command::signer_export},
    {"account_create", Command::account_create},
    {"account_import", Command::account_import},
    {"account_unlock", Command::account_unlock},
    {"account_reveal", Command::account_reveal},
    {"signer_address", Command::signer_address},
    {"account_migrate", Command::account_migrate},
    {"signer_generate", Command::signer_generate},
    {"signer_sign_message", Command::signer_sign_message},
    {"signer_sign_transaction", Command::signer_sign_transaction},
}};

// These are the shortest and longest names in kCommands: "open_url" has 8 characters and
// "signer_sign_transaction" has 23.
constexpr std::size_t kShortestName = 8;
constexpr std::size_t kLongestName = 23;

}  // namespace

std::optional<Command> match_command(std::string_view name) {
  // Names outside that span are refused without scanning the table.
  if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
  for (const auto& entry : kCommands) {
    // Only names of the same length reach the full comparison.
    if (entry.name.size() == name.size() && entry.name == name) return entry.command;
  }
  return std::nullopt;
}

std::string_view command_name(Command command) {
  for (const auto& entry : kCommands) {
    if (entry.command == command) return entry.name;
  }
  return {};
}

WalletState wallet_state() {
  WalletState state;
  std::optional<keystore::UnlockedStatus> unlocked = keystore::unlocked_status();
  keystore::AccountListing listing = keystore::list_accounts();
  state.accounts = std::move(listing.names);
  state.store = listing.store;
  // The store error is kept only when the listing was not readable.
  if (listing.store != keystore::StoreAccess::readable) state.store_error = std::move(listing.error);
  const keystore::LegacyKey legacy = keystore::legacy_key_state();
  state.legacy_key_present = legacy == keystore::LegacyKey::present;
  state.legacy_key_locked = legacy == keystore::LegacyKey::locked;
  // When no account is unlocked, unlocked and address are not set here.
  if (unlocked) {
    state.unlocked = std::move(unlocked->name);
    state.address = std::move(unlocked->address);
  }
  return state;
}

SignerStatus signer_status() {
  SignerStatus status;
  // exists stays false when nothing is unlocked or when the address cannot be derived.
  if (auto unlocked = keystore::unlocked_status()) {
    status.exists = true;
    status.address = std::move(unlocked->address);
  }
  return status;
}

std::optional<std::string> signer_address() {
  if (auto unlocked = keystore::unlocked_status()) return std::move(unlocked->address);
  return std::nullopt;
}

std::expected<GeneratedSigner, std::string> signer_generate() {
  // Only reports the unlocked account's address; with nothing unlocked it answers
  // kCreateOrUnlockFirst.
  if (auto unlocked = keystore::unlocked_status()) return GeneratedSigner{std::move(unlocked->address)};
  return std::unexpected(std::string(kCreateOrUnlockFirst));
}

std::expected<std::string, std::string> signer_export() {
  auto key = keystore::require_unlocked_key();
  if (!key) return std::unexpected(std::move(key.error()));
  std::string out;
  // Leaves room for "0x" and two hex digits for each of 32 key bytes.
  out.reserve(66);
  out += "0x";
  hex_append_lower(out, key->span());
  return out;
}

std::expected<std::string, std::string> signer_sign_message(std::string_view message) {
  auto key = keystore::require_unlocked_key();
  if (!key) return std::unexpected(std::move(key.error()));
  // The message's characters are signed as raw bytes, with no encoding applied.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  return signer::sign_message(std::as_const(*key).span(), bytes);
}

}  // namespace corvane::lib
