#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/policy.hpp"
#include "platform/krell/gate.hpp"

namespace corvane::krell {
namespace {

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kPage = "krell://localhost/index.html";

struct Case {
  const char* what;
  std::string name;
  std::optional<std::string> key;
  std::string url;
  std::string window;
  GateAction action;
  std::string text = {};
  std::string plugin = {};
  std::string command = {};
};

TEST(Gate, Table) {
  auto authority = config::command_authority();
  ASSERT_TRUE(authority);
  const OriginPolicy policy;
  const std::string key(kKey), page(kPage);
  const std::string wrong = "0123456789abcdef0123456789abcdee";
  const Case cases[] = {
      {"own command, own page", "open_url", key, page, "main", GateAction::dispatch},
      {"own command, foreign page", "open_url", key, "https://evil.example/", "main", GateAction::refuse,
       "Command open_url not allowed by ACL"},
      {"own command, http localhost with port is another origin", "wallet_state", key, "http://127.0.0.1:8080/", "main",
       GateAction::refuse, "Command wallet_state not allowed by ACL"},
      {"own command, http localhost is another origin", "wallet_state", key, "http://localhost:8080/", "main",
       GateAction::refuse, "Command wallet_state not allowed by ACL"},
      {"own command, a host under localhost is another origin", "wallet_state", key, "https://krell.localhost/x", "main",
       GateAction::refuse, "Command wallet_state not allowed by ACL"},
      {"own command, other window", "wallet_state", key, page, "second", GateAction::dispatch},
      {"unknown name goes to the dispatcher", "no_such_command", key, page, "main", GateAction::dispatch},
      {"prefix in another case is an own name", "Plugin:window|title", key, page, "main", GateAction::dispatch},
      {"wrong key", "wallet_state", wrong, page, "main", GateAction::drop},
      {"short key", "wallet_state", key.substr(0, 31), page, "main", GateAction::drop},
      {"missing key", "wallet_state", std::nullopt, page, "main", GateAction::drop},
      {"wrong key, built-in", "plugin:window|title", wrong, page, "main", GateAction::drop},
      {"granted built-in", "plugin:window|title", key, page, "main", GateAction::plugin, "", "window", "title"},
      {"granted built-in, extra part", "plugin:app|version|x", key, page, "main", GateAction::refuse,
       "Command plugin:app|version|x not allowed by ACL"},
      {"not in the default set: close", "plugin:window|close", key, page, "main", GateAction::refuse,
       "Command plugin:window|close not allowed by ACL"},
      {"not in the default set: zoom", "plugin:webview|set_webview_zoom", key, page, "main", GateAction::refuse,
       "Command plugin:webview|set_webview_zoom not allowed by ACL"},
      {"not in the default set: app_hide", "plugin:app|app_hide", key, page, "main", GateAction::refuse,
       "Command plugin:app|app_hide not allowed by ACL"},
      {"granted built-in, foreign page", "plugin:window|title", key, "https://evil.example/", "main",
       GateAction::refuse, "Command plugin:window|title not allowed by ACL"},
      {"granted built-in, other window", "plugin:window|title", key, page, "second", GateAction::refuse,
       "Command plugin:window|title not allowed by ACL"},
      {"manifest key instead of plugin", "plugin:core:window|title", key, page, "main", GateAction::refuse,
       "Command plugin:core:window|title not allowed by ACL"},
      {"channel, own page", std::string(kChannelFetch), key, page, "main", GateAction::plugin, "", "__KRELL_CHANNEL__",
       "fetch"},
      {"channel, foreign page, other window", std::string(kChannelFetch), key, "https://evil.example/", "other",
       GateAction::plugin, "", "__KRELL_CHANNEL__", "fetch"},
      {"plugin without a bar", "plugin:window", key, page, "main", GateAction::refuse,
       "Command plugin:window not allowed by ACL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GateRequest req{c.name, std::nullopt, c.url, c.window, c.window};
    if (c.key) req.key = *c.key;
    const GateOutcome out = command_gate(**authority, kKey, policy, req);
    EXPECT_EQ(out.action, c.action);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.plugin, c.plugin);
    EXPECT_EQ(out.command, c.command);
  }
}

TEST(Gate, Origins) {
  const OriginPolicy policy;
  struct Row { const char* url; bool local; };
  // Local is exactly the wallet's origin.
  const Row rows[] = {{"krell://localhost/index.html", true},  {"krell://localhost", true},
                      {"KRELL://LOCALHOST/x?y#z", true},       {"krell://localhost:81/", false},
                      {"krell://other/", false},               {"krell://localhost.evil/", false},
                      {"http://localhost:8080/", false},       {"http://localhost/", false},
                      {"https://localhost/", false},           {"https://krell.localhost/", false},
                      {"http://user@krell.localhost/", false}, {"http://evil.localhost/", false},
                      {"https://example.com/", false},         {"file:///etc/passwd", false},
                      {"about:blank", false},                  {"", false},
                      {"data:text/html,x", false}};
  for (const Row& r : rows) {
    const CallOrigin o = classify_origin(r.url, policy);
    EXPECT_EQ(o.local, r.local) << r.url;
    if (!o.local) {
      EXPECT_EQ(o.url, r.url);
    }
  }
}

TEST(Gate, NoticesShowSchemeAndHostOnly) {
  struct Row { const char* url; const char* shown; };
  const Row rows[] = {{"https://example.invalid/probe?token=secret#top", "https://example.invalid"},
                      {"https://user:pw@Example.COM:8443/a", "https://example.com"},
                      {"about:blank", "about:"},
                      {"data:text/html,secret", "data:"},
                      {"", "(no address)"}};
  for (const Row& r : rows) EXPECT_EQ(scheme_and_host(r.url), r.shown) << r.url;
}

}  // namespace
}  // namespace corvane::krell
