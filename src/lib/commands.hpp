// Command names and the bodies of the account, state and key commands.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/results.hpp"

namespace corvane::lib {

enum class Command {
  open_url,
  apikey_get,
  slack_call,
  wallet_state,
  account_lock,
  apikey_store,
  signer_status,
  signer_export,
  account_create,
  account_import,
  account_unlock,
  account_reveal,
  signer_address,
  account_migrate,
  signer_generate,
  signer_sign_message,
  signer_sign_transaction,
  record_get,
  record_put,
};

// Exact, case-sensitive match by length bucket; nothing when the name is none of the 19.
std::optional<Command> match_command(std::string_view name);
std::string_view command_name(Command command);

// Bodies that build their own result (the others hand the keystore's result on unchanged).
WalletState wallet_state();
SignerStatus signer_status();
std::optional<std::string> signer_address();
std::expected<GeneratedSigner, std::string> signer_generate();
std::expected<std::string, std::string> signer_export();  // "wallet is locked"
std::expected<std::string, std::string> signer_sign_message(std::string_view message);

inline constexpr std::string_view kCreateOrUnlockFirst = "create or unlock an account first";

}  // namespace corvane::lib
