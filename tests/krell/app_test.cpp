#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "platform/krell/app.hpp"
#include "platform/krell/bridge.hpp"
#include "platform/krell/handoff.hpp"
#include "platform/krell/invoke_key.hpp"

namespace corvane::krell {
namespace {

using json = nlohmann::json;

App make_app(CommandHook hook) {
  auto ctx = config::build_generated_context(config::EmbeddedAssetTable{});
  EXPECT_TRUE(ctx);
  Builder b = default_builder();
  set_command_hook(b, std::move(hook));
  auto app = build(std::move(b), std::move(*ctx));
  EXPECT_TRUE(app) << (app ? "" : app.error());
  return std::move(*app);
}

std::string message(std::string_view cmd, std::string_view key, const json& args) {
  return std::string(key) + "\n" + json{{"cmd", cmd}, {"args", args}}.dump();
}

// A request whose arguments are `levels` arrays, one inside the other.
std::string nested_request(std::size_t levels) {
  return R"({"cmd":"apikey_get","args":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

struct Captured {
  std::vector<CommandAnswer> answers;
  Responder responder() {
    return [this](CommandAnswer a) { answers.push_back(std::move(a)); };
  }
};

TEST(InvokeKey, DrawnFreshEachTime) {
  auto a = draw_invoke_key(), b = draw_invoke_key();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(keys_equal(*a, *a));
  EXPECT_FALSE(keys_equal(*a, *b));
}

TEST(Bridge, OnlyTheBridgesOwnHalfHoldsTheKeyAndTheHandler) {
  const std::string s = with_invoke_key(bridge_world_script_template(), "feedface");
  EXPECT_NE(s.find("var key = 'feedface';"), std::string::npos);
  EXPECT_EQ(s.find("@KRELL_INVOKE_KEY@"), std::string::npos);
  EXPECT_NE(s.find("messageHandlers"), std::string::npos);
  const std::string& page = bridge_script();
  EXPECT_NE(page.find("__KRELL__"), std::string::npos);
  EXPECT_EQ(page.find("@KRELL_INVOKE_KEY@"), std::string::npos);
  EXPECT_EQ(page.find("messageHandlers"), std::string::npos);
}

TEST(PageMessage, PathsThroughTheShell) {
  std::vector<std::string> seen;
  App app = make_app([&](CommandRequest& r) {
    seen.push_back(r.name);
    if (r.name != "wallet_state") return false;
    r.respond(std::string(R"({"accounts":[]})"));
    return true;
  });
  WindowSnapshot win;
  win.title = "Corvane Wallet";
  struct Case {
    const char* what;
    std::string text;
    std::string url;
    bool answered;
    std::optional<CommandAnswer> answer;
  };
  const std::string k = app.invoke_key;
  const std::string page = "krell://localhost/index.html";
  const Case cases[] = {
      {"dispatched", message("wallet_state", k, json::object()), page, true, CommandAnswer(R"({"accounts":[]})")},
      {"declined", message("nope", k, json::object()), page, true, std::unexpected(std::string("Command nope not found"))},
      {"foreign", message("wallet_state", k, json::object()), "https://x.example/", true,
       std::unexpected(std::string("Command wallet_state not allowed by ACL"))},
      {"built-in title", message("plugin:window|title", k, json::object()), page, true,
       CommandAnswer("\"Corvane Wallet\"")},
      {"built-in identifier", message("plugin:app|identifier", k, nullptr), page, true,
       CommandAnswer("\"" + app.context.config.identifier + "\"")},
      {"granted, unhandled", message("plugin:menu|new", k, json::object()), page, true,
       std::unexpected(std::string("Command new not found"))},
      {"channel", message(kChannelFetch, k, json::object()), page, true,
       std::unexpected(std::string("Command fetch not found"))},
      {"lone surrogate", k + "\n" + R"({"cmd":"account_unlock","args":{"name":"a","password":"x\ud800"}})", page, true,
       std::unexpected(std::string(kUnreadableMessage))},
      {"200,000 levels deep", k + "\n" + nested_request(200000), page, true,
       std::unexpected(std::string(kTooDeepMessage))},
      {"not a request", k + "\n[]", page, true, std::unexpected(std::string(kNotAnObject))},
      {"unreadable before the gate", k + "\n{", "https://x.example/", true,
       std::unexpected(std::string(kUnreadableMessage))},
      {"wrong key", message("wallet_state", "00", json::object()), page, false, std::nullopt},
      {"wrong key, unreadable", "00\n{", page, false, std::nullopt},
      {"no key", json{{"cmd", "wallet_state"}}.dump(), page, false, std::nullopt},
      {"key only inside the request", json{{"cmd", "wallet_state"}, {"key", k}}.dump(), page, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Captured cap;
    testing::internal::CaptureStderr();
    const bool answered = handle_page_text(app, c.text, c.url, win, cap.responder());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answered, c.answered);
    if (c.answer) {
      ASSERT_EQ(cap.answers.size(), 1u);
      EXPECT_EQ(cap.answers[0], *c.answer);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_TRUE(cap.answers.empty());
      EXPECT_NE(err.find("invoke key"), std::string::npos);
      EXPECT_EQ(err.find(app.invoke_key), std::string::npos);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"wallet_state", "nope"}));
}

TEST(PageMessage, ArgumentsAndEnvelopes) {
  auto bytes = parse_page_message(R"({"cmd":"x","bytes":[1,2,255]})");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes->args), (std::vector<std::uint8_t>{1, 2, 255}));
  auto none = parse_page_message(R"({"cmd":"x"})");
  ASSERT_TRUE(none);
  EXPECT_EQ(std::get<json>(none->args), json::object());
  const std::string args = R"({"a":[1,-2,2.5,true,null,{"b":"c\u00e9\ud83d\ude00"}],"a2":{},"d":"e"})";
  auto nested = parse_page_message(R"({"cmd":"x","args":)" + args + "}");
  ASSERT_TRUE(nested);
  EXPECT_EQ(std::get<json>(nested->args), json::parse(args));
  auto deepest = parse_page_message(nested_request(kMaxMessageDepth - 1));  // the request itself is one level
  ASSERT_TRUE(deepest) << deepest.error();
  struct Bad { std::string text; std::string_view error; };
  const Bad bad[] = {{"[]", kNotAnObject},
                     {"{}", kNoCommandName},
                     {R"({"cmd":1})", kNoCommandName},
                     {R"({"cmd":"x","bytes":[256]})", kBytesNotBytes},
                     {R"({"cmd":"x","bytes":"ab"})", kBytesNotAList},
                     {"not json", kUnreadableMessage},
                     {R"({"cmd":"x"} {})", kUnreadableMessage},
                     {std::string(R"({"cmd":"x"})") + '\0' + " trailing text", kUnreadableMessage},
                     {std::string(R"({"cmd":"x"})") + '\0', kUnreadableMessage},
                     {R"({"cmd":"x","args":"\udc00"})", kUnreadableMessage},
                     {R"({"cmd":"x","args":")" + std::string("\xff") + R"("})", kUnreadableMessage},
                     {nested_request(kMaxMessageDepth), kTooDeepMessage}};
  for (const Bad& b : bad) {
    auto m = parse_page_message(b.text);
    ASSERT_FALSE(m) << b.text.substr(0, 60);
    EXPECT_EQ(m.error(), b.error) << b.text.substr(0, 60);
  }
  EXPECT_EQ(reply_envelope(CommandAnswer("null")), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_envelope(CommandAnswer(R"({"a":["b"]})")), R"({"ok":true,"value":{"a":["b"]}})");
  EXPECT_EQ(reply_envelope(std::unexpected(std::string("wrong \"password\""))), R"({"error":"wrong \"password\"","ok":false})");
  const std::string unreadable = R"({"error":"the shell produced an unreadable result","ok":false})";
  EXPECT_EQ(reply_envelope(CommandAnswer("{")), unreadable);
  EXPECT_EQ(reply_envelope(CommandAnswer(std::string("null\0]", 6))), unreadable);
  EXPECT_EQ(reply_envelope(CommandAnswer(std::string(200000, '[') + std::string(200000, ']'))), unreadable);
}

// The reader decodes strings itself: it accepts and refuses exactly what the JSON library does.
TEST(PageMessage, StringsReadAsTheLibraryReadsThem) {
  const std::string strings[] = {
      R"("")", R"("plain")", R"("\"\\\/\b\f\n\r\t")", R"("\u0000x")", R"("\u00e9\u20AC")", R"("\ud83d\ude00")",
      "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"", R"("ends in \\")", R"("a \"quoted\" word")", R"("\u12")", R"("\u12g4")",
      R"("\x")", R"("\ud800")", R"("\ud800\u0041")", R"("\ud800\\u0041")", R"("\udc00\ud800")", R"("\ud83d\ude00\ude00")",
      "\"tab\there\"", "\"line\nfeed\"", "\"\x7f\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
      "\"\xe2\x82\"", R"("open)", R"("a\")", R"("\)"};
  for (const std::string& str : strings) {
    for (const std::string& text : {R"({"cmd":"x","args":{"k":)" + str + "}}", R"({"cmd":"x","args":{)" + str + ":1}}"}) {
      const bool accepted = json::accept(text);
      auto m = parse_page_message(text);
      EXPECT_EQ(m.has_value(), accepted) << text;
      if (m && accepted) {
        EXPECT_EQ(std::get<json>(m->args), json::parse(text)["args"]) << text;
      }
    }
  }
  // A repeated key keeps its last value, as the library does.
  auto repeated = parse_page_message(R"({"cmd":"x","args":{"k":"one","k":"two"}})");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(std::get<json>(repeated->args), json::parse(R"({"k":"two"})"));
}

TEST(PageMessage, WipingLeavesNoTextInTheBuffers) {
  json value = json::parse(R"({"password":"a pass phrase longer than sixteen","list":[["short"],{"k":"deeper secret text"}]})");
  std::vector<std::pair<const char*, std::size_t>> buffers;
  for (std::string* s : {&value["password"].get_ref<std::string&>(), &value["list"][0][0].get_ref<std::string&>(),
                         &value["list"][1]["k"].get_ref<std::string&>()}) {
    buffers.emplace_back(s->data(), s->capacity());
  }
  wipe_json_strings(value);
  for (const auto& [p, n] : buffers) {
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0);
  }
  EXPECT_EQ(value["list"][1]["k"], "");

  CommandArgs payload = std::vector<std::uint8_t>{1, 2, 3};
  wipe_args(payload);
  EXPECT_TRUE(std::get<std::vector<std::uint8_t>>(payload).empty());

  CommandAnswer answer(R"({"address":"0xabc","phrase":"word word word word"})");
  const char* p = answer->data();
  const std::size_t n = answer->capacity();
  wipe_answer(answer);
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0);
}

// A main loop stand-in: posted closures queue up and run when drained.
struct Loop {
  std::mutex m;
  std::deque<std::function<void()>> q;
  Poster poster() {
    return [this](std::function<void()> f) {
      std::lock_guard g(m);
      q.push_back(std::move(f));
    };
  }
  void drain() {
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard g(m);
        if (q.empty()) return;
        f = std::move(q.front());
        q.pop_front();
      }
      f();
    }
  }
};

TEST(Handoff, AnswersFromWorkersReachTheMainLoopOnce) {
  Loop loop;
  std::vector<std::string> delivered;
  int released = 0;
  auto reply = std::make_shared<PendingReply>(
      loop.poster(), [&](const CommandAnswer& a) { delivered.push_back(a ? *a : a.error()); },
      [&] { ++released; });
  Responder respond = make_responder(std::move(reply));
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([respond, i] { respond(std::to_string(i)); });
  for (auto& t : workers) t.join();
  EXPECT_TRUE(delivered.empty());  // nothing touches the page off the main loop
  respond = nullptr;
  loop.drain();
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_EQ(released, 1);
}

TEST(Handoff, AfterTheWindowIsGoneNothingIsDelivered) {
  Loop loop;
  int delivered = 0, released = 0;
  auto reply = std::make_shared<PendingReply>(loop.poster(), [&](const CommandAnswer&) { ++delivered; },
                                              [&] { ++released; });
  std::weak_ptr<PendingReply> weak = reply;
  Responder respond = make_responder(reply);
  reply.reset();
  std::thread worker([respond = std::move(respond)]() mutable {
    std::this_thread::yield();
    respond(std::string("late"));
    respond = nullptr;
  });
  if (auto r = weak.lock()) r->close();  // the window closes first
  worker.join();
  loop.drain();
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(released, 1);
}

TEST(Handoff, UnansweredReplyIsReleasedOnTheMainLoop) {
  Loop loop;
  int released = 0;
  {
    auto reply = std::make_shared<PendingReply>(loop.poster(), [](const CommandAnswer&) {}, [&] { ++released; });
    std::thread([r = std::move(reply)]() mutable { r.reset(); }).join();
  }
  EXPECT_EQ(released, 0);
  loop.drain();
  EXPECT_EQ(released, 1);
}

}  // namespace
}  // namespace corvane::krell
