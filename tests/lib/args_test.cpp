/*
 * Table-driven tests for the argument decoders `command_arg_string` and `command_arg_u64`, plus
 * `command_reply`. Each case parses a JSON text into a request, decodes one key, and checks either
 * the decoded value or the exact error text. Every error text is expected inside the common
 * wrapper that `invalid_args` rebuilds. The last test checks that a request's responder fires once
 * and is then cleared.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/command_args.hpp"

namespace corvane::lib {
namespace {

// The request is always named "cmd" with no responder; the expected texts name the command passed
// to the decoder, so the request's own name never shows up in an error.
CommandRequest request_with(nlohmann::json args) { return CommandRequest{"cmd", std::move(args), nullptr}; }

// Rebuilds the wrapper around every decoder reason: key "name", command "account_create" and
// reason R give "invalid args `name` for command `account_create`: R".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

struct TextCase {
  const char* args;  // JSON text of the argument record
  std::string expect_value;
  std::string expect_reason;  // empty: success
};

TEST(CommandArgString, DecodesOrGivesTheReason) {
  // An empty string is accepted, surrounding spaces are kept, and extra keys are ignored. A record
  // that is not an object (array, string, null), or that has the key in another case, is reported
  // as a missing key rather than a type error.
  const TextCase cases[] = {
      {R"({"name":"ann"})", "ann", ""},
      {R"({"name":""})", "", ""},
      {R"({"name":"  spaced  ","extra":1})", "  spaced  ", ""},
      {R"({})", "", "command account_create missing required key name"},
      {R"({"Name":"x"})", "", "command account_create missing required key name"},
      {R"(["name"])", "", "command account_create missing required key name"},
      {R"("name")", "", "command account_create missing required key name"},
      {R"(null)", "", "command account_create missing required key name"},
      {R"({"name":7})", "", "invalid type: integer `7`, expected a string"},
      {R"({"name":-7})", "", "invalid type: integer `-7`, expected a string"},
      {R"({"name":1.5})", "", "invalid type: floating point `1.5`, expected a string"},
      {R"({"name":true})", "", "invalid type: boolean `true`, expected a string"},
      {R"({"name":false})", "", "invalid type: boolean `false`, expected a string"},
      {R"({"name":null})", "", "invalid type: unit value, expected a string"},
      {R"({"name":[]})", "", "invalid type: sequence, expected a string"},
      {R"({"name":{}})", "", "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // `nlohmann::json::parse` throws on malformed text, so every table entry must be valid JSON.
    const CommandRequest r = request_with(nlohmann::json::parse(c.args));
    auto v = command_arg_string("account_create", "name", r);
    if (c.expect_reason.empty()) {
      // gtest evaluates the streamed message only when the assertion fails, so `error()` is read
      // only when there is no value.
      ASSERT_TRUE(v.has_value()) << v.error();
      EXPECT_EQ(*v, c.expect_value);
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error(), invalid_args("name", "account_create", c.expect_reason));
    }
  }
}

struct U64Case {
  const char* args;
  std::uint64_t expect_value;
  std::string expect_reason;
};

TEST(CommandArgU64, DecodesOrGivesTheReason) {
  // The largest u64 is accepted. A negative integer is an "invalid value" rather than an "invalid
  // type". Any float is rejected even with a zero fraction, and is printed with a ".0" suffix (1e3
  // becomes `1000.0`). 2^64 no longer fits the integer type, so it is reported as a floating
  // point. Strings are quoted with their escapes re-rendered.
  const U64Case cases[] = {
      {R"({"nonce":0})", 0, ""},
      {R"({"nonce":9})", 9, ""},
      {R"({"nonce":18446744073709551615})", 18446744073709551615ULL, ""},
      {R"({"nonce":-1})", 0, "invalid value: integer `-1`, expected u64"},
      {R"({"nonce":1.5})", 0, "invalid type: floating point `1.5`, expected u64"},
      {R"({"nonce":2.0})", 0, "invalid type: floating point `2.0`, expected u64"},
      {R"({"nonce":1e3})", 0, "invalid type: floating point `1000.0`, expected u64"},
      {R"({"nonce":18446744073709551616})", 0, "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {R"({"nonce":"9"})", 0, "invalid type: string \"9\", expected u64"},
      {R"({"nonce":"say \"hi\"\n\\"})", 0, R"(invalid type: string "say \"hi\"\n\\", expected u64)"},
      {R"({"nonce":"\u0001\u007f"})", 0, R"(invalid type: string "\u{1}\u{7f}", expected u64)"},
      {R"({"nonce":"ünï"})", 0, "invalid type: string \"ünï\", expected u64"},
      {R"({"nonce":true})", 0, "invalid type: boolean `true`, expected u64"},
      {R"({"nonce":null})", 0, "invalid type: unit value, expected u64"},
      {R"({"nonce":[1]})", 0, "invalid type: sequence, expected u64"},
      {R"({"nonce":{"a":1}})", 0, "invalid type: map, expected u64"},
      {R"({})", 0, "command signer_sign_transaction missing required key nonce"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandRequest r = request_with(nlohmann::json::parse(c.args));
    auto v = command_arg_u64("signer_sign_transaction", "nonce", r);
    if (c.expect_reason.empty()) {
      ASSERT_TRUE(v.has_value()) << v.error();
      EXPECT_EQ(*v, c.expect_value);
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error(), invalid_args("nonce", "signer_sign_transaction", c.expect_reason));
    }
  }
}

// A bytes payload instead of a JSON record yields the same reason from both decoders, whatever
// type was asked for.
TEST(CommandArgs, BytesPayloadIsNamedForEitherType) {
  const CommandRequest r{"open_url", std::vector<std::uint8_t>{'h', 't'}, nullptr};
  EXPECT_EQ(command_arg_string("open_url", "url", r).error(),
            invalid_args("url", "open_url",
                         "command open_url expected a value for key url but the IPC call used a bytes payload"));
  EXPECT_EQ(command_arg_u64("open_url", "url", r).error(),
            invalid_args("url", "open_url",
                         "command open_url expected a value for key url but the IPC call used a bytes payload"));
}

TEST(CommandReply, AnswersOnceAndConsumesTheResponder) {
  int calls = 0;
  CommandAnswer seen;
  // The responder counts its calls and keeps the last answer, so a second delivery would show up
  // in both `calls` and `seen`.
  CommandRequest r{"x", nlohmann::json::object(), [&](CommandAnswer a) {
                     ++calls;
                     seen = std::move(a);
                   }};
  command_reply(r, std::unexpected(std::string("first")));
  // This second reply must be dropped, because the first reply consumed the responder.
  command_reply(r, std::string("null"));
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(seen.has_value());
  EXPECT_EQ(seen.error(), "first");
  EXPECT_FALSE(static_cast<bool>(r.respond));
}

}  // namespace
}  // namespace corvane::lib
