/*
 * Tests the command dispatcher through the DispatchTest fixture. Names are matched exactly against
 * a fixed set of nineteen, and an unmatched request is handed back untouched. Arguments are
 * checked key by key, and any error is reported before a command body runs. Each body's answer is
 * compared as exact JSON text. The fixture's memory_ credential backend is seeded and
 * fault-injected to drive wallet_state and the account commands, and its faults are cleared
 * between cases so each one starts from a readable store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "lib/commands.hpp"
#include "lib/url_opener.hpp"
#include "lib/dispatch_fixture.hpp"

namespace corvane::lib {
namespace {

using corvane::testing::kAddress46;
using corvane::testing::kKey46;
using Commands = corvane::testing::DispatchTest;

// Exactly the nineteen names match_command accepts (5 + 5 + 5 + 4 per row); NameMatching checks
// each one round-trips through command_name.
const char* const kAllNames[] = {
    "open_url",       "apikey_get",     "slack_call",      "wallet_state",    "account_lock",
    "apikey_store",   "signer_status",  "signer_export",   "account_create",  "account_import",
    "account_unlock", "account_reveal", "signer_address",  "account_migrate", "signer_generate",
    "signer_sign_message", "signer_sign_transaction", "record_get", "record_put",
};

// Adds quotes without escaping, so it only gives valid JSON text for strings with no quote or
// backslash, such as the address and key constants.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The exact error text the dispatcher gives for a bad argument; the tests compare whole strings,
// so the wording here must match it character for character.
std::string invalid_args(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// The reason repeats command and key, e.g. missing("url", "open_url") gives "invalid args `url`
// for command `open_url`: command open_url missing required key url".
std::string missing(const std::string& key, const std::string& command) {
  return invalid_args(key, command, "command " + command + " missing required key " + key);
}

// Queued commands run on one thread that is not the caller's, one at a time in the order
// they came: each sees what the one before it did.
TEST_F(Commands, QueuedCommandsRunInTurnOffTheCallersThread) {
  // m guards answers and threads, which the responders fill from the dispatcher's thread while
  // this thread waits.
  std::mutex m;
  std::condition_variable answered;
  std::vector<std::string> answers;
  std::set<std::thread::id> threads;
  // Each step depends on the one before: unlock needs the import, signer_address differs before
  // and after the lock. The unknown name is never queued, so five answers are expected.
  const std::vector<std::pair<std::string, nlohmann::json>> asked = {
      {"account_import", {{"name", "q"}, {"secret", kKey46}, {"password", "password-1"}}},
      {"account_unlock", {{"name", "q"}, {"password", "password-1"}}},
      {"signer_address", nlohmann::json::object()},
      {"account_lock", nlohmann::json::object()},
      {"signer_address", nlohmann::json::object()},
      {"no_such_command", nlohmann::json::object()},
  };
  std::size_t queued = 0;
  for (const auto& [name, args] : asked) {
    // Runs on the dispatcher's thread; an error answer is recorded with an "err " prefix so it
    // cannot be mistaken for a JSON answer.
    CommandRequest request{name, args, [&](CommandAnswer a) {
                             std::lock_guard lock(m);
                             answers.push_back(a ? *a : "err " + a.error());
                             threads.insert(std::this_thread::get_id());
                             answered.notify_all();
                           }};
    // queue_command returns false for an unknown name and keeps the request, so only accepted
    // requests count toward the wait.
    if (queue_command(request)) ++queued;
    else EXPECT_EQ(request.name, "no_such_command") << "a declined request is left as it was";
  }
  std::unique_lock lock(m);
  // The predicate is checked under the lock, so an answer that arrives before the wait starts is
  // not missed; the 60 seconds only keep a broken run from hanging.
  ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(60), [&] { return answers.size() == queued; }));
  // Trace: import and unlock each answer the imported address, signer_address repeats it, and the
  // lock answers null. The second signer_address then answers null, which only holds if it ran
  // after the lock.
  EXPECT_EQ(answers, (std::vector<std::string>{quoted(kAddress46), quoted(kAddress46), quoted(kAddress46), "null", "null"}));
  // All five responders ran on one thread, and it is not the test's own.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

// Every name must match and map back to itself. Near misses by case, surrounding space, a prefix,
// an extra or changed character, or a missing last character must all be refused.
TEST(NameMatching, AllNineteenAndNothingElse) {
  for (const char* name : kAllNames) {
    auto m = match_command(name);
    ASSERT_TRUE(m.has_value()) << name;
    EXPECT_EQ(command_name(*m), name);
  }
  const std::string declined[] = {
      "",
      "Wallet_state",
      "WALLET_STATE",
      "wallet_state ",
      " wallet_state",
      "wallet_statee",
      "wallet_stat3",  // 12 bytes, none of the three
      "open_ur",        // 7 bytes
      "signer_sign_transactionX",  // 24 bytes
      "signer_sign_transactio",    // 22 bytes
      "plugin:open_url",
      "open",
      "slack_cal",
      "record_got",
      "Record_put",
  };
  for (const auto& name : declined) EXPECT_FALSE(match_command(name).has_value()) << name;
  // The string is built with its length of 9, so it holds a trailing NUL after a valid name;
  // matching over the full length refuses it.
  EXPECT_FALSE(match_command(std::string("open_url\0", 9)).has_value());
}

// dispatch_command returns false for an unmatched name and neither calls nor takes the responder.
// It leaves the arguments in the request, so the caller can still answer it.
TEST_F(Commands, DeclinedNamesAreLeftUnanswered) {
  for (const std::string name : {"Open_url", "signer_status ", "account_lockx", "abcdefghijkl", "open_ur",
                                 "signer_sign_transactionX"}) {
    int answers = 0;
    // The responder only counts calls, so any answer at all would show up as a nonzero count.
    CommandRequest request{name, nlohmann::json{{"url", "https://x"}}, [&](CommandAnswer) { ++answers; }};
    EXPECT_FALSE(dispatch_command(request)) << name;
    EXPECT_EQ(answers, 0);
    EXPECT_TRUE(static_cast<bool>(request.respond)) << "the responder stays with the shell";
    // args is a variant; it must still hold the JSON value with its url member intact.
    EXPECT_EQ(std::get<nlohmann::json>(request.args)["url"], "https://x");
  }
}

// One argument-error case: args is raw JSON text parsed per case, so it can also be a non-object
// such as an array or a bare string.
struct ArgCase {
  std::string command;
  const char* args;
  std::string error;
};

// The fixture starts locked, yet every case expects the argument error rather than a locked-wallet
// error. Keys are checked in the command's own order and the first failing key is named.
TEST_F(Commands, ArgumentErrorsComeBeforeAnyBody) {
  const std::string tx = "signer_sign_transaction";
  // The apikey_store cases show name is checked before key. The transaction cases trace the order
  // nonce, gasPrice, gasLimit, to, value, data, chainId. Non-object arguments such as [] or "name"
  // report the first key as missing.
  const ArgCase cases[] = {
      {"signer_sign_message", "{}", missing("message", "signer_sign_message")},  // locked, yet the argument wins
      {"signer_sign_message", R"({"message":null})",
       invalid_args("message", "signer_sign_message", "invalid type: unit value, expected a string")},
      {"account_unlock", R"({"name":"a"})", missing("password", "account_unlock")},
      {"account_create", R"({"name":7,"password":"longenough"})",
       invalid_args("name", "account_create", "invalid type: integer `7`, expected a string")},
      {"apikey_store", R"({"name":"a"})", missing("key", "apikey_store")},
      {"apikey_store", R"({})", missing("name", "apikey_store")},
      {"apikey_store", R"({"key":"k"})", missing("name", "apikey_store")},
      {"account_import", R"({"name":"a","password":"p"})", missing("secret", "account_import")},
      {"account_import", R"({"name":"a","secret":["s"],"password":5})",
       invalid_args("secret", "account_import", "invalid type: sequence, expected a string")},
      {"open_url", R"({"uri":"https://x"})", missing("url", "open_url")},
      {"open_url", R"({"url":{"href":"https://x"}})", invalid_args("url", "open_url", "invalid type: map, expected a string")},
      {"apikey_get", R"([])", missing("name", "apikey_get")},
      {"account_migrate", R"({"name":"a","password":false})",
       invalid_args("password", "account_migrate", "invalid type: boolean `false`, expected a string")},
      {"account_reveal", R"("name")", missing("name", "account_reveal")},
      {tx, R"({"gasLimit":1})", missing("nonce", tx)},
      {tx, R"({"nonce":"1","gasPrice":"1"})", invalid_args("nonce", tx, "invalid type: string \"1\", expected u64")},
      {tx, R"({"nonce":-1})", invalid_args("nonce", tx, "invalid value: integer `-1`, expected u64")},
      {tx, R"({"nonce":0.5})", invalid_args("nonce", tx, "invalid type: floating point `0.5`, expected u64")},
      {tx, R"({"nonce":1})", missing("gasPrice", tx)},
      {tx, R"({"nonce":1,"gasPrice":20})", invalid_args("gasPrice", tx, "invalid type: integer `20`, expected a string")},
      {tx, R"({"nonce":1,"gasPrice":"1","gasLimit":-21000})",
       invalid_args("gasLimit", tx, "invalid value: integer `-21000`, expected u64")},
      {tx, R"({"nonce":1,"gasPrice":"1","gasLimit":21000,"value":"0"})", missing("to", tx)},
      {tx, R"({"nonce":1,"gasPrice":"1","gasLimit":21000,"to":"","data":""})", missing("value", tx)},
      {tx, R"({"nonce":1,"gasPrice":"1","gasLimit":21000,"to":"","value":"0"})", missing("data", tx)},
      {tx, R"({"nonce":1,"gasPrice":"1","gasLimit":21000,"to":"","value":"0","data":"","chainId":1.5})",
       invalid_args("chainId", tx, "invalid type: floating point `1.5`, expected u64")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    // err dispatches the command and returns its error text; a command that answered successfully
    // would fail the comparison.
    EXPECT_EQ(err(c.command, nlohmann::json::parse(c.args)), c.error);
  }
  // A zero write count on the backend is what shows no command body reached the store.
  EXPECT_EQ(memory_->writes(), 0u) << "no body ran";
}

// A bytes payload cannot carry named keys, so it is refused with the first key the command
// expects, nonce for the transaction command.
TEST_F(Commands, BytesPayloadNamesTheFirstKey) {
  // The bytes spell an empty JSON object, yet they are still refused because they arrive as bytes
  // rather than JSON.
  const std::vector<std::uint8_t> bytes{'{', '}'};
  EXPECT_EQ(err_with("account_unlock", bytes),
            invalid_args("name", "account_unlock",
                         "command account_unlock expected a value for key name but the IPC call used a bytes payload"));
  EXPECT_EQ(err_with("signer_sign_transaction", bytes),
            invalid_args("nonce", "signer_sign_transaction",
                         "command signer_sign_transaction expected a value for key nonce but the IPC call used a "
                         "bytes payload"));
}

// For commands that take no arguments, the payload is not inspected at all. An object, null, a
// string, an object with a wrongly typed member and a bytes payload all give the same answers.
TEST_F(Commands, CommandsWithoutArgumentsIgnoreWhatIsSent) {
  const std::string fresh = R"({"accounts":[],"unlocked":null,"address":null,"legacy_key_present":false,"legacy_key_locked":false,"store":"readable","store_error":null})";
  const CommandArgs sent[] = {nlohmann::json::object(), nlohmann::json(nullptr), nlohmann::json("x"),
                              nlohmann::json{{"name", 5}}, std::vector<std::uint8_t>{1, 2, 3}};
  for (const auto& args : sent) {
    EXPECT_EQ(ok_with("wallet_state", args), fresh);
    EXPECT_EQ(ok_with("signer_status", args), R"({"exists":false,"address":null})");
    EXPECT_EQ(ok_with("signer_address", args), "null");
    EXPECT_EQ(ok_with("account_lock", args), "null");
    EXPECT_EQ(err_with("signer_generate", args), "create or unlock an account first");
    EXPECT_EQ(err_with("signer_export", args), "wallet is locked");
  }
}

// Unknown members are dropped and empty strings pass argument checking, leaving the body to
// decide. apikey_get finds the empty key just stored under the empty name, while account_create
// refuses the empty name with its own text.
TEST_F(Commands, ExtraMembersAreIgnoredAndEmptyTextsReachTheBody) {
  EXPECT_EQ(ok("apikey_store", {{"name", ""}, {"key", ""}, {"extra", {1, 2}}}), "null");
  EXPECT_EQ(ok("apikey_get", {{"name", ""}, {"password", 3}}), R"("")");
  EXPECT_EQ(err("account_create", {{"name", ""}, {"password", "longenough"}, {"x", true}}), "name your account");
}

TEST_F(Commands, WalletStateOnAFreshAndOnARefusingStore) {
  const std::string fresh = R"({"accounts":[],"unlocked":null,"address":null,"legacy_key_present":false,"legacy_key_locked":false,"store":"readable","store_error":null})";
  EXPECT_EQ(ok("wallet_state"), fresh);
  // With this entry readable, legacy_key_present would be true; under each read fault below it
  // reads false, since the store could not say.
  memory_->seed_text("owner-signer", "whatever");
  // The values stay empty, and the state tells why: a locked keyring is not an empty one.
  const struct {
    credstore::FailureKind kind;
    std::string state;
  } refusals[] = {
      {credstore::FailureKind::no_access,
       R"({"accounts":[],"unlocked":null,"address":null,"legacy_key_present":false,"legacy_key_locked":false,"store":"unavailable",)"
       R"j("store_error":"no access to the credential store (memory store: access refused)"})j"},
      {credstore::FailureKind::locked,
       R"({"accounts":[],"unlocked":null,"address":null,"legacy_key_present":false,"legacy_key_locked":true,"store":"locked",)"
       R"j("store_error":"no access to the credential store (memory store: locked)"})j"},
      {credstore::FailureKind::platform,
       R"({"accounts":[],"unlocked":null,"address":null,"legacy_key_present":false,"legacy_key_locked":false,"store":"unavailable",)"
       R"j("store_error":"credential store failure (memory store: injected fault)"})j"},
  };
  for (const auto& r : refusals) {
    // A read fault with no key named applies to every entry. Only the locked kind sets
    // legacy_key_locked and store "locked"; the other two kinds report "unavailable".
    memory_->inject({credstore::MemoryBackend::Op::read, std::nullopt, r.kind, ""});
    EXPECT_EQ(ok("wallet_state"), r.state);
    // Faults are cleared so each kind is checked alone and the later reads see a working store.
    memory_->clear_faults();
  }
  // The index text lacks its closing bracket. It reads as no accounts, while the store stays
  // readable and the seeded legacy key now shows as present.
  memory_->seed_text("accounts-index", "[\"kept\"");
  EXPECT_EQ(ok("wallet_state"), R"({"accounts":[],"unlocked":null,"address":null,"legacy_key_present":true,"legacy_key_locked":false,)"
                                R"("store":"readable","store_error":null})")
      << "an index that does not parse reads as none, from a store that reads";
  memory_->seed_text("accounts-index", "[]");
  EXPECT_EQ(ok("wallet_state"), R"({"accounts":[],"unlocked":null,"address":null,"legacy_key_present":true,"legacy_key_locked":false,"store":"readable","store_error":null})");
}

// The fault is aimed at the legacy entry alone, so the index still reads and accounts shows "kept"
// with the store readable. Only a locked refusal is reported as legacy_key_locked; the other kinds
// simply read as absent.
TEST_F(Commands, ALockedOlderKeyIsToldLockedNotAbsent) {
  memory_->seed_text("accounts-index", R"(["kept"])");
  memory_->seed_text("owner-signer", "whatever");
  const struct {
    credstore::FailureKind kind;
    const char* legacy;  // the two legacy keys of the answer
  } cases[] = {
      {credstore::FailureKind::locked, R"("legacy_key_present":false,"legacy_key_locked":true,)"},
      {credstore::FailureKind::no_access, R"("legacy_key_present":false,"legacy_key_locked":false,)"},
      {credstore::FailureKind::platform, R"("legacy_key_present":false,"legacy_key_locked":false,)"},
  };
  for (const auto& c : cases) {
    memory_->inject({credstore::MemoryBackend::Op::read, std::string("owner-signer"), c.kind, ""});
    EXPECT_EQ(ok("wallet_state"), std::string(R"({"accounts":["kept"],"unlocked":null,"address":null,)") + c.legacy +
                                      R"("store":"readable","store_error":null})");
    memory_->clear_faults();
  }
  // With faults cleared, the same seeded entry reads as present.
  EXPECT_EQ(ok("wallet_state"), R"({"accounts":["kept"],"unlocked":null,"address":null,"legacy_key_present":true,)"
                                R"("legacy_key_locked":false,"store":"readable","store_error":null})")
      << "once that keyring opens, the key is offered again";
}

// Presence depends on the entry existing, not on its text: an empty value still counts as a legacy
// key.
TEST_F(Commands, LegacyKeyPresentForAnEmptyText) {
  memory_->seed_text("owner-signer", "");
  EXPECT_EQ(ok("wallet_state"), R"({"accounts":[],"unlocked":null,"address":null,"legacy_key_present":true,"legacy_key_locked":false,"store":"readable","store_error":null})");
}

TEST_F(Commands, UnlockedStateFollowsTheNameAsSent) {
  // Leading and trailing spaces, quotes, a backslash and a newline are kept as sent; escaped is
  // that name's JSON encoding.
  const std::string name = " Ann \"the\" \\ first\n";
  unlock_key46(name);
  const std::string escaped = R"(" Ann \"the\" \\ first\n")";
  EXPECT_EQ(ok("wallet_state"), R"({"accounts":[)" + escaped + R"(],"unlocked":)" + escaped + R"(,"address":")" +
                                    kAddress46 + R"(","legacy_key_present":false,"legacy_key_locked":false,"store":"readable","store_error":null})");
  EXPECT_EQ(ok("signer_status"), std::string(R"({"exists":true,"address":")") + kAddress46 + "\"}");
  EXPECT_EQ(ok("signer_address"), quoted(kAddress46));
  // Called twice while unlocked, signer_generate answers the unlocked address both times, and the
  // following wallet_state shows the accounts unchanged.
  EXPECT_EQ(ok("signer_generate"), std::string(R"({"address":")") + kAddress46 + "\"}");
  EXPECT_EQ(ok("signer_generate"), std::string(R"({"address":")") + kAddress46 + "\"}");
  EXPECT_EQ(ok("wallet_state"), R"({"accounts":[)" + escaped + R"(],"unlocked":)" + escaped + R"(,"address":")" +
                                    kAddress46 + R"(","legacy_key_present":false,"legacy_key_locked":false,"store":"readable","store_error":null})")
      << "signer_generate adds no account";

  // The export is the key text in quotes: 66 characters plus 2 quote marks, with no uppercase
  // letter.
  const std::string exported = ok("signer_export");
  EXPECT_EQ(exported, quoted(kKey46));
  EXPECT_EQ(exported.size(), 66u + 2u);
  EXPECT_TRUE(std::none_of(exported.begin(), exported.end(), [](unsigned char c) { return std::isupper(c); }));

  // Locking twice answers null both times. After the lock, signing is refused with the
  // locked-wallet text.
  EXPECT_EQ(ok("account_lock"), "null");
  EXPECT_EQ(ok("signer_status"), R"({"exists":false,"address":null})");
  EXPECT_EQ(ok("account_lock"), "null");
  EXPECT_EQ(err("signer_sign_message", {{"message", "hi"}}), "wallet is locked");
}

TEST_F(Commands, SignMessageSignsTheBytesAsSent) {
  // The two signatures are fixed values for the key unlocked here; the second message mixes
  // non-ASCII letters, quotes and a newline, so it checks those bytes are signed unchanged.
  unlock_key46();
  // Signatures made by ethers' Wallet.signMessage with key 0x46..46.
  EXPECT_EQ(ok("signer_sign_message", {{"message", ""}}),
            quoted("0xff65394fc6cc70eee8e5ee1160dfa355a0484ad2988b65d01aee4bf58288958f082ce5e2c2d9d49130a2b1e8d01850cc00"
                   "b0f17637f029570420e5a4a8d724fd1c"));
  EXPECT_EQ(ok("signer_sign_message", {{"message", "héllo \"wörld\"\n"}}),
            quoted("0xb1a2acb08637b127fb440a269eb04486ce5664e43c11b60a12ede516720c936e6868c2ca102f8ead315db244099fdbcf"
                   "e69fd2dcecbdc8fcd0ab6008f88060911b"));
}

TEST_F(Commands, AccountCommandsPassTheKeystoreOn) {
  // The created record must list address as its first member; its phrase has 23 spaces, so 24
  // words.
  const std::string created = ok("account_create", {{"name", "main"}, {"password", "password-1"}});
  const auto record = nlohmann::json::parse(created);
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(created.rfind(R"({"address":"0x)", 0), 0u) << "address first";
  const std::string phrase = record["phrase"];
  EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 23);
  // A duplicate name is refused, and so is a password of 5 characters, under the 8 required.
  EXPECT_EQ(err("account_create", {{"name", "main"}, {"password", "password-1"}}),
            "an account called \"main\" already exists");
  EXPECT_EQ(err("account_create", {{"name", "b"}, {"password", "short"}}), "use a password of at least 8 characters");
  EXPECT_EQ(ok("wallet_state"), R"({"accounts":["main"],"unlocked":null,"address":null,"legacy_key_present":false,"legacy_key_locked":false,"store":"readable","store_error":null})")
      << "a new account is not unlocked";

  EXPECT_EQ(err("account_unlock", {{"name", "main"}, {"password", "password-2"}}), "wrong password");
  EXPECT_EQ(err("account_unlock", {{"name", "nobody"}, {"password", "password-1"}}), "no such account");
  EXPECT_EQ(ok("account_unlock", {{"name", "main"}, {"password", "password-1"}}), quoted(record["address"]));
  // Reveal answers a ["phrase", words] pair holding the same words that create returned.
  EXPECT_EQ(ok("account_reveal", {{"name", "main"}, {"password", "password-1"}}), R"(["phrase",")" + phrase + R"("])");

  // The secret is the key with its first two characters replaced by "0x0x" and wrapped in spaces.
  // Import still derives the same address from it, and reveal below answers the key in its plain
  // form.
  EXPECT_EQ(ok("account_import", {{"name", "raw"}, {"secret", std::string("  0x0x") + (kKey46 + 2) + " "},
                                  {"password", "password-3"}}),
            quoted(kAddress46));
  EXPECT_EQ(ok("account_reveal", {{"name", "raw"}, {"password", "password-3"}}), std::string(R"(["key",")") + kKey46 + "\"]");
  EXPECT_EQ(err("account_import", {{"name", "bad"}, {"secret", "not a phrase"}, {"password", "password-3"}}),
            "that recovery phrase is not valid");
  // account_import does not change which account is unlocked: the address is still the one
  // unlocked from "main".
  EXPECT_EQ(ok("signer_address"), quoted(record["address"])) << "imports leave the unlocked account alone";
}

// Without an owner-signer entry, migrate fails. Once the entry holds the key, migrate answers its
// address and adds a locked account, and the legacy key still shows as present. After the migrated
// account is unlocked, wallet_state reports legacy_key_present false.
TEST_F(Commands, MigrateReadsTheOlderDeviceKey) {
  EXPECT_EQ(err("account_migrate", {{"name", "old"}, {"password", "password-1"}}), "no v1 key found on this machine");
  memory_->seed_text("owner-signer", kKey46);
  EXPECT_EQ(ok("account_migrate", {{"name", "old"}, {"password", "password-1"}}), quoted(kAddress46));
  EXPECT_EQ(ok("wallet_state"), R"({"accounts":["old"],"unlocked":null,"address":null,"legacy_key_present":true,"legacy_key_locked":false,"store":"readable","store_error":null})");
  EXPECT_EQ(ok("account_unlock", {{"name", "old"}, {"password", "password-1"}}), quoted(kAddress46));
  EXPECT_EQ(ok("wallet_state"), std::string(R"({"accounts":["old"],"unlocked":"old","address":")") + kAddress46 +
                                    R"(","legacy_key_present":false,"legacy_key_locked":false,"store":"readable","store_error":null})");
}

TEST_F(Commands, ApiKeysRoundTrip) {
  // An unknown name answers null, not an error. A stored key with quotes comes back JSON-escaped,
  // and a second store replaces the first.
  EXPECT_EQ(ok("apikey_get", {{"name", "rail"}}), "null");
  EXPECT_EQ(ok("apikey_store", {{"name", "rail"}, {"key", "sk-\"1\""}}), "null");
  EXPECT_EQ(ok("apikey_get", {{"name", "rail"}}), R"("sk-\"1\"")");
  EXPECT_EQ(ok("apikey_store", {{"name", "rail"}, {"key", "sk-2"}}), "null");
  EXPECT_EQ(ok("apikey_get", {{"name", "rail"}}), R"("sk-2")");
  // A fault on every operation and key; its message becomes the command's error text unchanged,
  // for reads and writes alike.
  memory_->inject({std::nullopt, std::nullopt, credstore::FailureKind::platform, "Platform secure storage failure: boom"});
  EXPECT_EQ(err("apikey_get", {{"name", "rail"}}), "Platform secure storage failure: boom");
  EXPECT_EQ(err("apikey_store", {{"name", "rail"}, {"key", "x"}}), "Platform secure storage failure: boom");
}

TEST_F(Commands, OpenUrlRefusesOtherSchemesThroughTheDispatcher) {
  // The scheme check refuses before any opener is started. An opener that cannot be found gives
  // "program not found", one that exits at once answers null, and the empty setting is restored
  // last because it outlives this test.
  EXPECT_EQ(err("open_url", {{"url", "ftp://x"}}), "only http(s) urls");
  set_url_opener("corvane-no-such-opener");
  EXPECT_EQ(err("open_url", {{"url", "https://x"}}), "program not found");
  set_url_opener("true");
  EXPECT_EQ(ok("open_url", {{"url", "https://x"}}), "null");
  set_url_opener("");
}

}  // namespace
}  // namespace corvane::lib
