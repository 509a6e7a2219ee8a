// The dispatcher's own cost: a command through dispatch_command (name matching, argument
// decoding, result encoding, the responder) against calling its body directly.
#include <cstdlib>
#include <string>

#include "figures.hpp"
#include "keystore/keystore.hpp"
#include "lib/commands.hpp"
#include "lib/dispatch.hpp"
#include "platform/credstore/credstore.hpp"

namespace {

using namespace corvane;

const char* const kKey = "0x4646464646464646464646464646464646464646464646464646464646464646";
// Another key than the accounts', so that no unlock removes it.
const char* const kLegacyKey = "0x4747474747474747474747474747474747474747474747474747474747474747";
const std::string kMessage = "Sign in to the rail as 0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F, nonce 81733";

// Two accounts, the second unlocked, and an older device key: every read of wallet_state has work.
void set_up_store() {
  auto backend = credstore::make_memory_backend();
  backend->seed_text("owner-signer", kLegacyKey);
  credstore::install_backend(std::move(backend));
  if (!keystore::create_account("first", "password-1") || !keystore::import_account("second", kKey, "password-2") ||
      !keystore::unlock_account("second", "password-2")) {
    std::abort();
  }
}

void dispatch_once(const char* name, nlohmann::json args) {
  lib::CommandRequest request{name, std::move(args), [](lib::CommandAnswer answer) {
                                if (!answer) std::abort();
                                benchmark::DoNotOptimize(answer);
                              }};
  if (!lib::dispatch_command(request)) std::abort();
}

void wallet_state_body() {
  auto result = lib::wallet_state();
  benchmark::DoNotOptimize(result);
}

void sign_message_body() {
  auto result = lib::signer_sign_message(kMessage);
  if (!result) std::abort();
  benchmark::DoNotOptimize(result);
}

}  // namespace

int main() {
  set_up_store();
  return corvane::bench::run_figures({
      {"dispatch-wallet-state", [] { dispatch_once("wallet_state", nlohmann::json::object()); }, wallet_state_body, 1.05},
      {"dispatch-sign-message", [] { dispatch_once("signer_sign_message", nlohmann::json{{"message", kMessage}}); },
       sign_message_body, 1.05},
  });
}
