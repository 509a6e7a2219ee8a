// Runs commands through the real dispatcher on an in-memory credential store.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "keystore/keystore.hpp"
#include "lib/dispatch.hpp"
#include "platform/credstore/credstore.hpp"

namespace corvane::testing {

// This is the secret `unlock_key46` imports. `kAddress46` is the address that import and unlock
// are each expected to answer with, as a quoted JSON string.
inline constexpr const char* kKey46 = "0x4646464646464646464646464646464646464646464646464646464646464646";
inline constexpr const char* kAddress46 = "0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F";

// `handled` is what `dispatch_command` returned, `answers` counts responder calls, and `answer`
// keeps the last one delivered.
struct Call {
  bool handled = false;
  int answers = 0;
  std::optional<lib::CommandAnswer> answer;
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = credstore::make_memory_backend();
    // The raw pointer is taken before ownership moves into `install_backend`, so tests can inspect
    // the store that the dispatcher actually uses.
    memory_ = backend.get();
    credstore::install_backend(std::move(backend));
    // The account is locked here and in `TearDown`, so each test starts and ends with nothing
    // unlocked.
    keystore::lock_account();
  }
  void TearDown() override { keystore::lock_account(); }

  Call call(const std::string& name, lib::CommandArgs args = nlohmann::json::object()) {
    Call c;
    // The responder writes into the local `c` by reference, so `call` only captures answers
    // delivered before `dispatch_command` returns.
    lib::CommandRequest request{name, std::move(args), [&c](lib::CommandAnswer a) {
                                  ++c.answers;
                                  c.answer = std::move(a);
                                }};
    c.handled = lib::dispatch_command(request);
    return c;
  }

  // The success text of a synchronous command; fails the test otherwise.
  std::string ok(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return ok_with(name, std::move(args));
  }
  // The error text of a synchronous command; fails the test otherwise.
  std::string err(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return err_with(name, std::move(args));
  }
  // These take any `CommandArgs`, including a bytes payload, while `ok` and `err` take only JSON.
  std::string ok_with(const std::string& name, lib::CommandArgs args) { return expect(name, std::move(args), true); }
  std::string err_with(const std::string& name, lib::CommandArgs args) { return expect(name, std::move(args), false); }

  // Imports key 0x46..46 as `name` and unlocks it.
  void unlock_key46(const std::string& name = "k46") {
    // An `ASSERT` failure here returns only from `unlock_key46`; the calling test keeps running
    // unless it checks for fatal failures.
    ASSERT_EQ(ok("account_import", {{"name", name}, {"secret", kKey46}, {"password", "password-1"}}),
              std::string("\"") + kAddress46 + "\"");
    ASSERT_EQ(ok("account_unlock", {{"name", name}, {"password", "password-1"}}),
              std::string("\"") + kAddress46 + "\"");
  }

  credstore::MemoryBackend* memory_ = nullptr;

 private:
  // Requires the command to be handled and answered exactly once. Returns "<no answer>" when
  // nothing arrived. On the wrong outcome it records a failure but still returns the text, so the
  // caller's comparison can show it.
  std::string expect(const std::string& name, lib::CommandArgs args, bool want_ok) {
    Call c = call(name, std::move(args));
    EXPECT_TRUE(c.handled) << name;
    EXPECT_EQ(c.answers, 1) << name;
    if (!c.answer) return "<no answer>";
    if (c.answer->has_value() != want_ok) {
      ADD_FAILURE() << name << " answered " << (c.answer->has_value() ? "ok " + **c.answer : "err " + c.answer->error());
    }
    return c.answer->has_value() ? **c.answer : c.answer->error();
  }
};

}  // namespace corvane::testing
