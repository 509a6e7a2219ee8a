/*
 * Splits URLs into lower-cased scheme, host and port, and decides how a page request is handled.
 * command_gate first checks the request key. It then compares the sender's URL with the
 * OriginPolicy, resolves grants under the authority's lock, and routes "plugin:" names apart from
 * plain commands.
 */
#include "platform/krell/gate.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/krell/invoke_key.hpp"

namespace corvane::krell {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  auto colon = url.find(':');
  // With no colon, all three parts stay empty.
  if (colon == std::string_view::npos) return parts;
  parts.scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  // An address without "//", such as "data:...", keeps only its scheme.
  if (!rest.starts_with("//")) return parts;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Anything up to the last '@' is user info and is dropped.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    // A bracketed host keeps its brackets; with no ']', the whole authority is the host.
    host = authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
    std::string_view after = authority.substr(host.size());
    if (after.starts_with(':')) parts.port = std::string(after.substr(1));
  } else if (auto c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    parts.port = std::string(authority.substr(c + 1));
  }
  parts.host = lower(host);
  return parts;
}

std::string scheme_and_host(std::string_view url) {
  const UrlParts u = split_url(url);
  if (u.scheme.empty()) return "(no address)";
  if (u.host.empty()) return u.scheme + ":";
  return u.scheme + "://" + u.host;
}

CallOrigin classify_origin(std::string_view url, const OriginPolicy& policy) {
  const UrlParts u = split_url(url);
  if (u.scheme == policy.scheme && u.host == policy.host && u.port == policy.port) return CallOrigin{true, {}};
  return CallOrigin{false, std::string(url)};
}

std::string not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

GateOutcome command_gate(const CommandAuthority& authority, std::string_view expected_key,
                         const OriginPolicy& policy, const GateRequest& request) {
  // A missing or unequal key gives the default outcome, drop, so no answer goes back.
  if (!request.key || !keys_equal(*request.key, expected_key)) return GateOutcome{};

  const CallOrigin origin = classify_origin(request.url, policy);
  bool granted = false;
  bool app_manifest = false;
  {
    std::lock_guard guard(authority.lock);
    granted = resolve_grants(authority, request.name, request.window_label, request.webview_label, origin).has_value();
    app_manifest = authority.grants.app_manifest;
  }

  const std::string_view name = request.name;
  constexpr std::string_view prefix = "plugin:";
  if (name.starts_with(prefix)) {
    // The channel transport passes without a grant; every other plugin name needs one.
    if (name != kChannelFetch && !granted) return GateOutcome{GateAction::refuse, not_allowed_text(name), {}, {}};
    std::string_view rest = name.substr(prefix.size());
    GateOutcome out{GateAction::plugin, {}, {}, {}};
    // "plugin:store|get|x" gives plugin "store" and command "get"; with no '|', the command stays
    // empty.
    auto bar = rest.find('|');
    out.plugin = std::string(rest.substr(0, bar));
    if (bar != std::string_view::npos) {
      std::string_view cmd = rest.substr(bar + 1);
      out.command = std::string(cmd.substr(0, cmd.find('|')));
    }
    return out;
  }
  // A plain command from the local origin passes without a grant unless app_manifest is set.
  if ((origin.local && !app_manifest) || granted) return GateOutcome{GateAction::dispatch, {}, {}, {}};
  return GateOutcome{GateAction::refuse, not_allowed_text(name), {}, {}};
}

}  // namespace corvane::krell
