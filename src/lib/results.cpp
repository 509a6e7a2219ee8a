/*
 * Turns the commands' result records into compact JSON texts. Each encoder appends into one string
 * that start opens with its first bracket and a reserved capacity. append_key writes a comma
 * before every key except the one passed first=true, and append_optional writes an absent text as
 * null. Records are taken by value, so one holding a secret is destroyed when its encoder returns.
 */
#include "lib/results.hpp"

#include <algorithm>

#include "common/json_text.hpp"

namespace corvane::lib {
namespace {

// The least capacity any answer reserves; a larger expected size raises it.
constexpr std::size_t kInitialAnswerCapacity = 128;

// `expected` lets a record holding a secret reserve its whole size at once, so no buffer
// holding part of the secret is released unwiped by growth.
std::string start(char open, std::size_t expected = 0) {
  std::string out;
  out.reserve(std::max(kInitialAnswerCapacity, expected));
  out.push_back(open);
  return out;
}

void append_key(std::string& out, std::string_view key, bool first) {
  if (!first) out.push_back(',');
  json_append_string(out, key);
  out.push_back(':');
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    json_append_string(out, *text);
  } else {
    out += kJsonNull;
  }
}

// The switch names every enumerator; the final return covers a value outside the enumeration.
std::string_view store_access_name(keystore::StoreAccess access) {
  switch (access) {
    case keystore::StoreAccess::readable: return "readable";
    case keystore::StoreAccess::locked: return "locked";
    case keystore::StoreAccess::unavailable: return "unavailable";
  }
  return "unavailable";
}

}  // namespace

// Keys come out in a fixed order: accounts, unlocked, address, legacy_key_present,
// legacy_key_locked, store, store_error. An empty account list gives "accounts":[].
std::string encode_wallet_state(WalletState state) {
  std::string out = start('{');
  append_key(out, "accounts", true);
  out.push_back('[');
  for (std::size_t i = 0; i < state.accounts.size(); ++i) {
    if (i != 0) out.push_back(',');
    json_append_string(out, state.accounts[i]);
  }
  out.push_back(']');
  append_key(out, "unlocked", false);
  append_optional(out, state.unlocked);
  append_key(out, "address", false);
  append_optional(out, state.address);
  append_key(out, "legacy_key_present", false);
  json_append_bool(out, state.legacy_key_present);
  append_key(out, "legacy_key_locked", false);
  json_append_bool(out, state.legacy_key_locked);
  append_key(out, "store", false);
  json_append_string(out, store_access_name(state.store));
  append_key(out, "store_error", false);
  append_optional(out, state.store_error);
  out.push_back('}');
  return out;
}

std::string encode_signer_status(SignerStatus status) {
  std::string out = start('{');
  append_key(out, "exists", true);
  json_append_bool(out, status.exists);
  append_key(out, "address", false);
  append_optional(out, status.address);
  out.push_back('}');
  return out;
}

std::string encode_generated_signer(GeneratedSigner signer) {
  std::string out = start('{');
  append_key(out, "address", true);
  json_append_string(out, signer.address);
  out.push_back('}');
  return out;
}

std::string encode_created_account(keystore::CreatedAccount account) {
  // Reserves twice the address and phrase sizes, plus 32 for keys and punctuation, leaving room
  // for escapes. A 42-byte address and a 100-byte phrase give 316 bytes.
  std::string out = start('{', 32 + 2 * (account.address.size() + account.phrase.size()));
  append_key(out, "address", true);
  json_append_string(out, account.address);
  append_key(out, "phrase", false);
  json_append_string(out, account.phrase.view());
  out.push_back('}');
  return out;
}

std::string encode_revealed_secret(keystore::RevealedSecret secret) {
  // A two-element array, kind then secret, reserved the same way with 16 bytes for brackets,
  // quotes and comma.
  std::string out = start('[', 16 + 2 * (secret.kind.size() + secret.secret.size()));
  json_append_string(out, secret.kind);
  out.push_back(',');
  json_append_string(out, secret.secret.view());
  out.push_back(']');
  return out;
}

std::string encode_null() { return std::string(kJsonNull); }

std::string encode_text(std::string_view text) {
  std::string out;
  // Two extra bytes for the quotes around the text.
  out.reserve(std::max(kInitialAnswerCapacity, text.size() + 2));
  json_append_string(out, text);
  return out;
}

std::string encode_optional_text(const std::optional<std::string>& text) {
  return text ? encode_text(*text) : encode_null();
}

}  // namespace corvane::lib
