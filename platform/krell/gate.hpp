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

// The local origin the page is served from: the wallet's own, and the only local one.
inline constexpr std::string_view kScheme = "krell";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kOrigin = "krell://localhost";

struct OriginPolicy {
  std::string scheme{kScheme};
  std::string host{kHost};
  std::string port;  // empty: none
};

struct GateRequest {
  std::string_view name;
  std::optional<std::string_view> key;  // absent when the request carried none
  std::string_view url;                 // the document of the frame that sent the request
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

// "scheme://host" (or "scheme:" for an address without a host): what a notice may show of an
// address, never its path, query or fragment.
std::string scheme_and_host(std::string_view url);

// Local exactly when scheme, host and port are the policy's.
CallOrigin classify_origin(std::string_view url, const OriginPolicy& policy);

GateOutcome command_gate(const CommandAuthority& authority, std::string_view expected_key,
                         const OriginPolicy& policy, const GateRequest& request);

std::string not_allowed_text(std::string_view name);  // "Command {} not allowed by ACL"
std::string not_found_text(std::string_view name);    // "Command {} not found"

}  // namespace corvane::krell
