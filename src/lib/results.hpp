// The commands' result records and their compact JSON forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keystore/keystore.hpp"

namespace corvane::lib {

struct WalletState {
  std::vector<std::string> accounts;
  std::optional<std::string> unlocked;
  std::optional<std::string> address;
  bool legacy_key_present = false;
  keystore::StoreAccess store = keystore::StoreAccess::readable;
  std::optional<std::string> store_error;  // the store's text when it could not be read
  bool legacy_key_locked = false;  // the older device key's keyring is locked: it may be there
};

struct SignerStatus {
  bool exists = false;
  std::optional<std::string> address;
};

struct GeneratedSigner {
  std::string address;
};

std::string encode_wallet_state(WalletState state);
std::string encode_signer_status(SignerStatus status);
std::string encode_generated_signer(GeneratedSigner signer);
// The phrase and the revealed secret are wiped when the record goes out of scope here.
std::string encode_created_account(keystore::CreatedAccount account);
std::string encode_revealed_secret(keystore::RevealedSecret secret);

// Plain forms.
std::string encode_null();
std::string encode_text(std::string_view text);
std::string encode_optional_text(const std::optional<std::string>& text);

}  // namespace corvane::lib
