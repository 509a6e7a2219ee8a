/*
 * Routes each named command request to its body, decoding its JSON arguments first, and answers it
 * exactly once through its responder. queue_command hands requests to a single worker thread,
 * started on first use, that runs them in arrival order, while dispatch_command runs one in the
 * calling thread. slack_call bypasses both and is spawned on its own. run picks the body and its
 * argument keys, with_args decodes those keys in order through command_args, and the answer
 * helpers encode the result. After a body runs, the argument texts of commands that carry secrets
 * are wiped before the reply goes out.
 */
#include "lib/dispatch.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/secret.hpp"
#include "keystore/keystore.hpp"
#include "lib/command_args.hpp"
#include "lib/commands.hpp"
#include "lib/record.hpp"
#include "lib/results.hpp"
#include "lib/slack_relay.hpp"
#include "lib/transaction.hpp"
#include "lib/url_opener.hpp"
#include "platform/krell/message.hpp"

namespace corvane::lib {
namespace {

// These are tag types naming an argument key and its expected type; ArgOf maps Text to a string
// view and U64 to a u64.
struct Text {
  std::string_view key;
};
struct U64 {
  std::string_view key;
};

template <class K>
using ArgOf = std::conditional_t<std::is_same_v<K, Text>, std::string_view, std::uint64_t>;

template <class K>
std::expected<ArgOf<K>, std::string> decode(std::string_view command, const CommandRequest& request, K arg) {
  if constexpr (std::is_same_v<K, Text>) {
    return command_arg_string(command, arg.key, request);
  } else {
    return command_arg_u64(command, arg.key, request);
  }
}

// Decodes the arguments in order, stopping at the first failure, then runs the body.
template <class Body, class... Keys>
CommandAnswer with_args(std::string_view command, const CommandRequest& request, Body&& body, Keys... keys) {
  std::tuple<std::optional<ArgOf<Keys>>...> values;
  std::optional<std::string> failure;
  // Once one key has failed, every later step returns at once, so the error names the first bad
  // key. A transaction-signing request missing both gasLimit and to reports gasLimit.
  auto step = [&](auto arg, auto& slot) {
    if (failure) return;
    auto decoded = decode(command, request, arg);
    if (decoded) {
      slot = *decoded;
    } else {
      failure = std::move(decoded.error());
    }
  };
  // The comma fold runs the steps left to right, pairing each key with the slot at its position.
  std::apply([&](auto&... slots) { (step(keys, slots), ...); }, values);
  if (failure) return std::unexpected(std::move(*failure));
  // This is reached only when every slot was filled, so dereferencing each optional is valid.
  return std::apply([&](auto&... slots) { return body(*slots...); }, values);
}

// Turns a body's result into the answer with the given encoder.
template <class T, class Encode>
CommandAnswer answer(std::expected<T, std::string> result, Encode&& encode) {
  if (!result) return std::unexpected(std::move(result.error()));
  return encode(std::move(*result));
}

// A successful void result answers JSON null.
CommandAnswer null_answer(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return encode_null();
}

CommandAnswer text_answer(std::expected<std::string, std::string> result) {
  return answer(std::move(result), [](const std::string& text) { return encode_text(text); });
}

// The answer of a secret text read or made here (an API key, an exported key): the text is
// wiped once the answer holds its copy.
CommandAnswer wiped_text_answer(std::expected<std::optional<std::string>, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  // The answer is encoded from the text before the wipe, so the wipe clears only this function's
  // copy.
  CommandAnswer out = encode_optional_text(*result);
  if (*result) secure_wipe(**result);
  return out;
}

// Picks each command's body and argument keys; the string views handed to the bodies point into
// the request's JSON arguments.
CommandAnswer run(Command command, const CommandRequest& r) {
  const std::string_view c = command_name(command);
  switch (command) {
    case Command::open_url:
      return with_args(c, r, [](std::string_view url) { return null_answer(open_url(url)); }, Text{"url"});
    case Command::apikey_get:
      return with_args(
          c, r, [](std::string_view name) { return wiped_text_answer(keystore::get_api_key(name)); }, Text{"name"});
    case Command::wallet_state:
      return encode_wallet_state(wallet_state());
    case Command::account_lock:
      // Locking needs no arguments and cannot fail.
      keystore::lock_account();
      return encode_null();
    case Command::apikey_store:
      return with_args(
          c, r, [](std::string_view name, std::string_view key) { return null_answer(keystore::store_api_key(name, key)); },
          Text{"name"}, Text{"key"});
    case Command::signer_status:
      return encode_signer_status(signer_status());
    case Command::signer_export: {
      auto exported = signer_export();
      if (!exported) return std::unexpected(std::move(exported.error()));
      return wiped_text_answer(std::optional<std::string>(std::move(*exported)));
    }
    case Command::account_create:
      return with_args(
          c, r,
          [](std::string_view name, std::string_view password) {
            return answer(keystore::create_account(name, password), encode_created_account);
          },
          Text{"name"}, Text{"password"});
    case Command::account_import:
      return with_args(
          c, r,
          [](std::string_view name, std::string_view secret, std::string_view password) {
            return text_answer(keystore::import_account(name, secret, password));
          },
          Text{"name"}, Text{"secret"}, Text{"password"});
    case Command::account_unlock:
      return with_args(
          c, r,
          [](std::string_view name, std::string_view password) {
            return text_answer(keystore::unlock_account(name, password));
          },
          Text{"name"}, Text{"password"});
    case Command::account_reveal:
      return with_args(
          c, r,
          [](std::string_view name, std::string_view password) {
            return answer(keystore::reveal_account(name, password), encode_revealed_secret);
          },
          Text{"name"}, Text{"password"});
    case Command::signer_address:
      return encode_optional_text(signer_address());
    case Command::account_migrate:
      return with_args(
          c, r,
          [](std::string_view name, std::string_view password) {
            return text_answer(keystore::migrate_legacy_key(name, password));
          },
          Text{"name"}, Text{"password"});
    case Command::signer_generate:
      return answer(signer_generate(), encode_generated_signer);
    case Command::signer_sign_message:
      return with_args(
          c, r, [](std::string_view message) { return text_answer(signer_sign_message(message)); },
          Text{"message"});
    case Command::signer_sign_transaction:
      return with_args(
          c, r,
          [](std::uint64_t nonce, std::string_view gas_price, std::uint64_t gas_limit, std::string_view to,
             std::string_view value, std::string_view data, std::uint64_t chain_id) {
            return text_answer(sign_transaction_request(nonce, gas_price, gas_limit, to, value, data, chain_id));
          },
          U64{"nonce"}, Text{"gasPrice"}, U64{"gasLimit"}, Text{"to"}, Text{"value"}, Text{"data"},
          U64{"chainId"});
    case Command::record_get:
      return record_get();
    case Command::record_put:
      return with_args(
          c, r, [](std::string_view key, std::string_view value) { return null_answer(record_put(key, value)); },
          Text{"key"}, Text{"value"});
    case Command::slack_call:
      break;  // handled before run()
  }
  // Reached only by slack_call, which dispatch_command sends elsewhere before calling run.
  return std::unexpected(std::string("Command ") + std::string(c) + " not found");
}

// These are the commands whose JSON arguments include a password, a secret phrase or key, or an
// API key.
bool carries_secrets(Command command) {
  switch (command) {
    case Command::apikey_store:
    case Command::account_create:
    case Command::account_import:
    case Command::account_unlock:
    case Command::account_reveal:
    case Command::account_migrate:
      return true;
    default:
      return false;
  }
}

// The commands' worker: one thread, started with the first command and kept for the
// process's life, that runs the queued commands in turn.
class Worker {
 public:
  void push(CommandRequest request) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(request));
      // The thread is started under the lock on the first push, so at most one is ever started.
      if (!started_) {
        started_ = true;
        std::thread([this] { serve(); }).detach();
      }
    }
    // The notify comes after the lock is released, so the woken worker does not immediately block
    // on it.
    queued_.notify_one();
  }

 private:
  [[noreturn]] void serve() {
    for (;;) {
      std::unique_lock lock(mutex_);
      // Waits until a request is queued; the predicate also guards against spurious wakeups.
      queued_.wait(lock, [this] { return !queue_.empty(); });
      CommandRequest request = std::move(queue_.front());
      queue_.pop_front();
      // The lock is released before the command runs, so pushes from other threads proceed while a
      // long command works.
      lock.unlock();
      dispatch_command(request);
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<CommandRequest> queue_;
  bool started_ = false;
};

Worker& worker() {
  static Worker* const one = new Worker();  // never destroyed: its thread may outlive main
  return *one;
}

}  // namespace

bool queue_command(CommandRequest& request) {
  const std::optional<Command> command = match_command(request.name);
  if (!command) return false;
  // slack_call is not queued, so it never waits behind slow commands.
  if (*command == Command::slack_call) return dispatch_command(request);
  worker().push(std::move(request));
  return true;
}

bool dispatch_command(CommandRequest& request) {
  const std::optional<Command> command = match_command(request.name);
  if (!command) return false;
  if (*command == Command::slack_call) {
    spawn_slack_call(std::move(request));
    return true;
  }
  CommandAnswer result;
  try {
    result = run(*command, request);
  } catch (const std::exception& e) {  // out of memory: still answer once, throw nothing out
    // Any standard exception from a body becomes the error answer, so the responder still runs
    // once.
    result = std::unexpected(std::string(e.what()));
  }
  // passwords, secrets and keys arrive as JSON strings: wipe them once the body is done
  if (carries_secrets(*command)) krell::wipe_args(request.args);
  command_reply(request, std::move(result));
  return true;
}

}  // namespace corvane::lib
