// The command gate: what happens to one page request before any command runs. Pure: it reads
// the authority and the request and says what to do; the caller carries it out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/krell/acl.hpp"

namespace corvane::krell {

// The shell's own channel transport; passes from any origin.
inline constexpr std::string_view kChannelFetch = "plugin:__KRELL_CHANNEL__|fetch";

struct OriginPolicy {
  std::string page_host = "localhost";        // host of the shell's own page origin
  std::string served_scheme = "krell";        // address the page is served from
  std::string served_host = "localhost";
  std::string served_port;                    // empty: none
  std::vector<std::string> custom_schemes{"krell"};
};

struct GateRequest {
  std::string_view name;
  std::optional<std::string_view> key;  // absent when the request carried none
  std::string_view url;                 // the sending page, as the web view reports it
  std::string_view window_label;
  std::string_view webview_label;
};

enum class GateAction { drop, refuse, plugin, dispatch };

struct GateOutcome {
  GateAction action = GateAction::drop;
  std::string text;     // refuse: the answer
  std::string plugin;   // plugin: the plugin name
  std::string command;  // plugin: the command part
};

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;    // empty when none
};
UrlParts split_url(std::string_view url);

CallOrigin classify_origin(std::string_view url, const OriginPolicy& policy);

GateOutcome command_gate(const CommandAuthority& authority, std::string_view expected_key,
                         const OriginPolicy& policy, const GateRequest& request);

std::string not_allowed_text(std::string_view name);  // "Command {} not allowed by ACL"
std::string not_found_text(std::string_view name);    // "Command {} not found"

}  // namespace corvane::krell
