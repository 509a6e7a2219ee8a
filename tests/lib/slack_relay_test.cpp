/*
 * Drives slack_relay and spawn_slack_call against a loopback TLS server whose handler picks a
 * canned behaviour from the method name in the request path. SetUp builds a fresh server per test
 * and points the relay's global settings at its base URL and CA file. TearDown releases any
 * blocked handler, stops the server and clears the settings. Tests then check what reached the
 * server (headers, body, connection count) and the exact answer or error the relay returns. They
 * cover method and token checks, certificate checks, redirects, time and size limits, UTF-8 repair
 * and argument decoding.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>

#include "common/json_text.hpp"
#include "lib/answers.hpp"
#include "lib/slack_relay.hpp"
#include "lib/tls_server.hpp"

namespace corvane::lib {
namespace {

namespace fs = std::filesystem;
using corvane::testing::Answers;
using corvane::testing::HttpRequest;
using corvane::testing::Send;
using corvane::testing::TlsServer;
using namespace std::chrono_literals;

// How long a stalling method holds its answer back before it sends it after all: far past
// the limits the stall tests set, so only a limit ends those calls early.
constexpr auto kStall = 20s;

// The body cap the size tests set.
constexpr std::size_t kTestCap = 64 * 1024;

// A successful answer is the response body as a JSON string. Expected answers are built the same
// way, so an empty body is expected as two quotes.
std::string ok_text(std::string_view body) { return json_string(body); }

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is keyed by process id so separate test processes do not share certificate
    // files. It is removed first so files from an earlier run are never reused.
    dir_ = fs::temp_directory_path() / ("corvane-relay-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    server_ = std::make_unique<TlsServer>(dir_.string(), [this](const HttpRequest& r, const Send& send) { serve(r, send); });
    // These settings are global: every relay call in the test reaches this server until a test
    // sets others.
    set_slack_settings({server_->base(), server_->ca_file()});
  }
  void TearDown() override {
    // Both promises are set before the server is destroyed. Its destructor joins the worker
    // threads, and a handler still waiting on t.slow would block that join. A promise may be set
    // only once, which is why the concurrency test swaps in a fresh release_slow_.
    end_stall_.set_value();
    release_slow_.set_value();
    server_.reset();
    // Empty settings are restored so later tests do not reach a server that no longer exists.
    set_slack_settings({});
    fs::remove_all(dir_);
  }

  // t.stall reads the request and then sends nothing; t.stallbody sends the head and part of
  // the body first. Each completes its answer once kStall has passed.
  void serve(const HttpRequest& r, const Send& send) {
    // Requests arrive as /api/<method>, so stripping five characters lets the handler match method
    // names directly. Any other path is matched whole.
    const std::string method = r.path.starts_with("/api/") ? r.path.substr(5) : r.path;
    if (method == "t.stall" || method == "t.stallbody") {
      const std::string whole = TlsServer::response(200, "late but whole");
      // t.stall sends nothing yet, while t.stallbody sends all but the last 10 bytes, so the
      // client holds the head and part of the body.
      const std::size_t first = method == "t.stall" ? 0 : whole.size() - 10;
      // The server treats an empty part as written, so t.stall still goes on to wait. A false
      // result means the client has closed, and the handler stops.
      if (!send(whole.substr(0, first))) return;
      // Waits until kStall passes or TearDown sets end_stall_, so a finished test does not sit out
      // the full stall.
      end_stall_future_.wait_for(kStall);
      send(whole.substr(first));
      return;
    }
    if (method == "t.huge") {  // no length, no end but the connection's: far past any cap
      if (!send("HTTP/1.1 200 X\r\nConnection: close\r\n\r\n")) return;
      const std::string chunk(64 * 1024, 'x');
      // Up to 128 chunks of 64 KiB, 8 MiB in all, stopping at the first failed write, which is how
      // a client that closed at its cap ends the loop.
      for (int i = 0; i < 128 && send(chunk); ++i) {
      }
      return;
    }
    send(handle(method, r));
  }

  std::string handle(const std::string& method, const HttpRequest& r) {
    if (method == "t.echo") return TlsServer::response(200, r.body);
    if (method == "t.429") return TlsServer::response(429, R"({"ok":false,"error":"ratelimited"})");
    if (method == "t.500") return TlsServer::response(500, "");
    if (method == "t.500b") return TlsServer::response(500, "<html>server error</html>");
    if (method == "t.utf8") return TlsServer::response(200, "a\xff" "b\xe2\x82(c\xf0\x9f\x98\x80\xed\xa0\x80z");
    // Declares 100 body bytes but sends 10, and the connection then ends mid-body.
    if (method == "t.cut") return "HTTP/1.1 200 X\r\nContent-Length: 100\r\nConnection: close\r\n\r\n0123456789";
    // Announces that the handler has been entered, then blocks until the test releases it, so
    // another call can be shown to finish meanwhile.
    if (method == "t.slow") {
      slow_started_.set_value();
      release_slow_future_.wait();
      return TlsServer::response(200, "slow");
    }
    // t.cap sends exactly kTestCap bytes and t.cap1 one byte more, which pins the cap as
    // inclusive.
    if (method == "t.cap") return TlsServer::response(200, std::string(kTestCap, 'c'));
    if (method == "t.cap1") return TlsServer::response(200, std::string(kTestCap + 1, 'c'));
    if (method == "t.fast") return TlsServer::response(200, "fast");
    if (method == "t.moved") return redirect("/api/t.echo");
    // Redirects to itself, so only the client's redirect limit ends the chain.
    if (method == "t.loop") return redirect("/api/t.loop");
    return TlsServer::response(200, R"({"ok":true})");
  }

  static std::string redirect(const std::string& to) {
    // The Location is a relative path, and the 5-byte body is what the client drops when it
    // follows the redirect.
    return "HTTP/1.1 307 X\r\nLocation: " + to + "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved";
  }

  fs::path dir_;
  std::unique_ptr<TlsServer> server_;
  std::promise<void> slow_started_;
  std::promise<void> release_slow_;
  // Shared futures let handlers on several worker threads wait on one signal. They are initialised
  // after their promises because members are built in declaration order.
  std::shared_future<void> release_slow_future_ = release_slow_.get_future().share();
  std::promise<void> end_stall_;
  std::shared_future<void> end_stall_future_ = end_stall_.get_future().share();
};

TEST_F(RelayTest, PostsTheBodyWithTheTwoHeaders) {
  const std::string body = R"({"channel":"C1","text":"hé"})";
  auto answer = slack_relay("t.echo", "xoxb-123", body);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, ok_text(body));

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const HttpRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/t.echo");
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(r.headers.at("authorization"), "Bearer xoxb-123");
  EXPECT_EQ(r.headers.at("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.headers.at("accept"), "*/*");
  EXPECT_EQ(r.headers.at("content-length"), std::to_string(body.size()));
  // The Host header carries the port because the server does not listen on the default HTTPS port.
  EXPECT_EQ(r.headers.at("host"), "127.0.0.1:" + std::to_string(server_->port()));
  // Comparing the names as a set ignores their order but still fails on any extra header, so
  // exactly these five are sent.
  const std::set<std::string> names(r.header_order.begin(), r.header_order.end());
  EXPECT_EQ(names, (std::set<std::string>{"host", "accept", "authorization", "content-type", "content-length"}));
}

TEST_F(RelayTest, BodiesAreSentAsGivenOrAsAnEmptyObject) {
  const struct {
    std::string sent;
    std::string arrives;
  } cases[] = {{"", "{}"}, {"not json at all", "not json at all"}, {"{}", "{}"}, {" [1, 2] ", " [1, 2] "}};
  for (const auto& c : cases) {
    auto answer = slack_relay("t.echo", "t", c.sent);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, ok_text(c.arrives));
  }
}

TEST_F(RelayTest, AnyStatusAnswersItsBody) {
  const struct {
    const char* method;
    std::string answer;
  } cases[] = {
      {"t.429", ok_text(R"({"ok":false,"error":"ratelimited"})")},
      {"t.500", R"("")"},
      {"t.500b", ok_text("<html>server error</html>")},
      {"auth.test", ok_text(R"({"ok":true})")},
  };
  for (const auto& c : cases) {
    auto answer = slack_relay(c.method, "t", "{}");
    ASSERT_TRUE(answer.has_value()) << c.method << ": " << answer.error();
    EXPECT_EQ(*answer, c.answer);
  }
}

TEST_F(RelayTest, InvalidUtf8BecomesReplacementCharacters) {
  auto answer = slack_relay("t.utf8", "t", "{}");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, ok_text("a\uFFFDb\uFFFD(c\U0001F600\uFFFD\uFFFD\uFFFDz"));
}

// A maximal invalid sequence becomes a single U+FFFD. A sequence cut short by the end of input or
// by an ASCII byte counts once, and bytes that cannot start or continue any valid sequence are
// replaced one by one.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "é€😀"},
      {"\x80", "\uFFFD"},
      {"\xc3", "\uFFFD"},
      {"\xe2\x82", "\uFFFD"},
      {"\xe2\x82x", "\uFFFDx"},
      {"\xf0\x9f\x98", "\uFFFD"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xff\xfe", "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

TEST_F(RelayTest, MethodRulesAndNothingSentForABadOne) {
  const std::string sixty(60, 'a');
  // Accepted names use ASCII letters, digits and dots, up to 60 characters.
  const std::string accepted[] = {"auth.test", "chat.postMessage", "conversations.history", sixty, "a.b.c", "A9"};
  for (const auto& m : accepted) {
    auto answer = slack_relay(m, "t", "");
    EXPECT_TRUE(answer.has_value()) << m;
  }
  const int before = server_->connections();
  // Refused names include the empty name, 61 characters, and any underscore, slash, space, hyphen,
  // non-ASCII letter or query mark.
  const std::string refused[] = {"", sixty + "a", "chat_postMessage", "a/b", "a b", "a-b", "ä", "../x", "a?b"};
  for (const auto& m : refused) {
    auto answer = slack_relay(m, "t", "");
    ASSERT_FALSE(answer.has_value()) << m;
    EXPECT_EQ(answer.error(), "bad_method");
  }
  // The count is unchanged, so a refused method fails before any connection is opened.
  EXPECT_EQ(server_->connections(), before);
}

TEST_F(RelayTest, TokenThatCannotBeAHeaderSendsNothing) {
  // Line breaks, NUL, DEL and other control bytes cannot go into an Authorization header. Each
  // such token fails with the same builder error before any connection.
  const std::string tokens[] = {"xoxb\n1", "xoxb\r1", std::string("x\0y", 3), "x\x7fy", "x\x01y"};
  for (const auto& t : tokens) {
    auto answer = slack_relay("auth.test", t, "{}");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "network: builder error");
  }
  EXPECT_EQ(server_->connections(), 0);
}

TEST_F(RelayTest, ConnectionRefused) {
  // The port was bound and released, so the connect is refused, and the error names the full URL.
  const int port = corvane::testing::unused_port();
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  set_slack_settings({base, server_->ca_file()});
  auto answer = slack_relay("auth.test", "t", "{}");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "network: error sending request for url (" + base + "/api/auth.test)");
}

TEST_F(RelayTest, CertificatesAreVerified) {
  set_slack_settings({server_->base(), ""});  // the system's roots do not know the test CA
  auto answer = slack_relay("auth.test", "t", "{}");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "network: error sending request for url (" + server_->base() + "/api/auth.test)");
  // The handshake fails, so no request is read. The server still counts the connection, which is
  // why requests are checked here rather than connections.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(RelayTest, PlainHttpBaseIsRefused) {
  // A plain-http base fails before any connection is made.
  set_slack_settings({"http://127.0.0.1:" + std::to_string(server_->port()), ""});
  auto answer = slack_relay("auth.test", "t", "{}");
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("network: error sending request for url (http://127.0.0.1:"));
  EXPECT_EQ(server_->connections(), 0);
}

TEST_F(RelayTest, TheConfiguredHostServesAndTheEnvironmentIsNotRead) {
  set_slack_settings({server_->base() + "/", server_->ca_file()});  // a trailing slash is dropped
  ::setenv("CORVANE_SLACK_BASE", "https://127.0.0.1:1", 1);
  auto answer = slack_relay("auth.test", "t", "{}");
  ::unsetenv("CORVANE_SLACK_BASE");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(server_->requests()[0].path, "/api/auth.test");
}

TEST_F(RelayTest, RedirectsAreFollowedUpToALimit) {
  auto moved = slack_relay("t.moved", "t", R"({"a":1})");
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(*moved, ok_text(R"({"a":1})")) << "a 307 keeps the method and the body";

  auto loop = slack_relay("t.loop", "t", "{}");
  ASSERT_FALSE(loop.has_value());
  // The error names the URL of the last hop.
  EXPECT_EQ(loop.error(), "network: error following redirect for url (" + server_->base() + "/api/t.loop)");
}

TEST_F(RelayTest, BodyCutShortIsAReadError) {
  auto answer = slack_relay("t.cut", "t", "{}");
  ASSERT_FALSE(answer.has_value());
  // A body cut short is a read error, not a network error.
  EXPECT_EQ(answer.error(), "read: request or response body error");
}

TEST_F(RelayTest, AStalledCallEndsAtItsLimitWithARelayError) {
  const std::string sending = "network: error sending request for url (" + server_->base() + "/api/t.stall)";
  const std::string reading = "read: request or response body error";
  const SlackLimits total_only{300ms, 0, 0s};          // a low-speed limit of 0 is none
  const SlackLimits low_speed_only{60s, 1000, 1s};  // the stall, not the total, ends the call
  const struct {
    const char* method;
    SlackLimits limits;
    std::string error;
  } cases[] = {
      {"t.stall", total_only, sending},
      {"t.stallbody", total_only, reading},
      {"t.stall", low_speed_only, sending},
      {"t.stallbody", low_speed_only, reading},
  };
  for (const auto& c : cases) {
    // Each case replaces the settings, limits included, for its one call.
    set_slack_settings({server_->base(), server_->ca_file(), c.limits});
    auto answer = slack_relay(c.method, "t", "{}");
    ASSERT_FALSE(answer.has_value()) << c.method << " answered " << *answer;
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST_F(RelayTest, ABodyPastItsCapFailsThatReadAlone) {
  SlackLimits limits;
  limits.max_body = kTestCap;
  // t.huge has no Content-Length, so the cap must count bytes as they stream, not trust a declared
  // length.
  set_slack_settings({server_->base(), server_->ca_file(), limits});
  const struct {
    const char* method;
    bool fits;
  } cases[] = {{"t.cap", true}, {"t.cap1", false}, {"t.huge", false}};
  for (const auto& c : cases) {
    auto answer = slack_relay(c.method, "t", "{}");
    if (c.fits) {
      ASSERT_TRUE(answer.has_value()) << c.method << ": " << answer.error();
      EXPECT_EQ(*answer, ok_text(std::string(kTestCap, 'c')));
    } else {
      ASSERT_FALSE(answer.has_value()) << c.method << " answered " << answer->size() << " bytes";
      EXPECT_EQ(answer.error(), kReadTooLarge) << c.method;
    }
  }
  // The next call is untouched by the one that failed.
  auto after = slack_relay("t.fast", "t", "{}");
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(*after, ok_text("fast"));
}

TEST(SlackLimits, TheWalletsOwnSettingsHaveBoth) {
  // The default settings must set both a total limit and a low-speed limit.
  const SlackLimits limits = SlackSettings{}.limits;
  EXPECT_GT(limits.total, 0s);
  EXPECT_GT(limits.low_speed_bytes, 0);
  EXPECT_GT(limits.low_speed_time, 0s);
}

// Arguments are decoded as method, token, then body, and the first missing or mistyped key is the
// one reported. So with method 5 and token 7, only method is named. bad_method comes only after
// all three decode.
TEST_F(RelayTest, TaskDecodesArgumentsInOrderAndSendsNothingOnFailure) {
  const struct {
    const char* args;
    std::string error;
  } cases[] = {
      {R"({"token":"t","body":""})", "invalid args `method` for command `slack_call`: command slack_call missing required key method"},
      {R"({"method":"auth.test","body":""})", "invalid args `token` for command `slack_call`: command slack_call missing required key token"},
      {R"({"method":"auth.test","token":"t"})", "invalid args `body` for command `slack_call`: command slack_call missing required key body"},
      {R"({"method":5,"token":7})", "invalid args `method` for command `slack_call`: invalid type: integer `5`, expected a string"},
      {R"({"method":"a_b","token":7,"body":""})", "invalid args `token` for command `slack_call`: invalid type: integer `7`, expected a string"},
      {R"({"method":"a_b","token":"t","body":""})", "bad_method"},
  };
  Answers answers;
  int i = 0;
  for (const auto& c : cases) {
    const std::string tag = std::to_string(i++);
    spawn_slack_call({"slack_call", nlohmann::json::parse(c.args), answers.responder(tag)});
    auto got = answers.wait(tag);
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(got->has_value()) << c.args;
    EXPECT_EQ(got->error(), c.error);
  }
  // A bytes payload fails on method, the first key read.
  spawn_slack_call({"slack_call", std::vector<std::uint8_t>{1, 2}, answers.responder("bytes")});
  auto got = answers.wait("bytes");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->error(), "invalid args `method` for command `slack_call`: command slack_call expected a value for key "
                          "method but the IPC call used a bytes payload");
  // No failure in this test opened a connection.
  EXPECT_EQ(server_->connections(), 0);
}

TEST_F(RelayTest, TwoCallsInFlightAreAnsweredIndependently) {
  Answers answers;
  spawn_slack_call({"slack_call", nlohmann::json{{"method", "t.slow"}, {"token", "a"}, {"body", ""}}, answers.responder("slow")});
  // Waiting here puts the slow call inside the server before the fast one starts, so the
  // fast-then-slow order comes from completion, not launch.
  slow_started_.get_future().wait();  // the slow call is inside the server now
  spawn_slack_call({"slack_call", nlohmann::json{{"method", "t.fast"}, {"token", "b"}, {"body", ""}}, answers.responder("fast")});
  auto fast = answers.wait("fast");
  ASSERT_TRUE(fast.has_value());
  ASSERT_TRUE(fast->has_value()) << fast->error();
  EXPECT_EQ(**fast, R"("fast")");
  EXPECT_EQ(answers.count("slow"), 0u);
  release_slow_.set_value();
  release_slow_ = std::promise<void>();  // TearDown releases a fresh one
  auto slow = answers.wait("slow");
  ASSERT_TRUE(slow.has_value());
  EXPECT_EQ(**slow, R"("slow")");
  // Each responder answered exactly once, in the order the calls finished.
  EXPECT_EQ(answers.order(), (std::vector<std::string>{"fast", "slow"}));
  EXPECT_EQ(answers.count("fast"), 1u);
  EXPECT_EQ(answers.count("slow"), 1u);
}

}  // namespace
}  // namespace corvane::lib
