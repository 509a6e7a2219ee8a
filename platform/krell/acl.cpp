/*
 * Turns permission manifests into a grant table keyed by "plugin:<plugin>|<command>", and decides
 * for each call which grants let a command run. add_grant checks the window patterns and hands one
 * permission reference to expand, which follows default sets recursively and appends one grant per
 * allowed or denied command. new_command_authority moves the manifests and the table into a shared
 * authority. resolve_grants reads that table under the caller's lock: a denied key refuses
 * outright, and allowed grants are filtered by origin and label.
 */
#include "platform/krell/acl.hpp"

#include <utility>

namespace corvane::krell {

// Example: prefix "allow" and command "inner_size" give "allow-inner-size". Only underscores
// change, and an empty command still yields "allow-".
std::string permission_id(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  id += '-';
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

namespace {

// "core:window" gives "window"; the core manifest itself has no plugin name.
std::string plugin_of(std::string_view manifest_key) {
  constexpr std::string_view core = "core:";
  if (manifest_key.starts_with(core)) return std::string(manifest_key.substr(core.size()));
  return std::string(manifest_key);
}

std::expected<void, std::string> expand(const std::map<std::string, PermissionManifest>& manifests,
                                        const std::string& key, std::string_view permission,
                                        const std::vector<std::string>& windows, GrantTable& table, int depth) {
  // depth starts at 0 and grows by one per nested default set or member, so at most nine levels
  // are followed. A default set that names itself also ends here with this error.
  if (depth > 8) return std::unexpected("permission " + std::string(permission) + " nests too deeply");
  auto m = manifests.find(key);
  if (m == manifests.end()) return std::unexpected("unknown permission manifest " + key);
  const PermissionManifest& manifest = m->second;

  if (permission == "default") {
    if (!manifest.default_set) return std::unexpected("manifest " + key + " has no default set");
    for (const std::string& member : manifest.default_set->permissions) {
      // "<manifest key>:default" names another manifest's default set.
      constexpr std::string_view suffix = ":default";
      // The size check requires a key before the suffix, so a bare ":default" member is looked up
      // as a plain permission of this manifest. Example: "core:window:default" expands the default
      // set of "core:window".
      if (member.size() > suffix.size() && member.ends_with(suffix)) {
        auto r = expand(manifests, member.substr(0, member.size() - suffix.size()), "default", windows, table, depth + 1);
        // A failure stops the expansion, but grants already appended to the table stay there.
        if (!r) return r;
      } else {
        auto r = expand(manifests, key, member, windows, table, depth + 1);
        if (!r) return r;
      }
    }
    return {};
  }

  auto e = manifest.permissions.find(std::string(permission));
  if (e == manifest.permissions.end()) {
    return std::unexpected("unknown permission " + key + ":" + std::string(permission));
  }
  const std::string plugin = plugin_of(key);
  CommandGrant grant;
  grant.windows = windows;
  // Every grant made here admits only local calls. Since it has no webview patterns, it matches by
  // window label alone.
  grant.origin.local = true;
  for (const std::string& cmd : e->second.allow) table.allowed["plugin:" + plugin + "|" + cmd].push_back(grant);
  for (const std::string& cmd : e->second.deny) table.denied["plugin:" + plugin + "|" + cmd].push_back(grant);
  return {};
}

}  // namespace

std::expected<void, std::string> add_grant(const std::map<std::string, PermissionManifest>& manifests,
                                           std::string_view manifest_key, std::string_view permission,
                                           const std::vector<std::string>& windows, GrantTable& table) {
  for (const std::string& w : windows) {
    if (w.empty()) return std::unexpected("empty window label pattern");
  }
  return expand(manifests, std::string(manifest_key), permission, windows, table, 0);
}

std::shared_ptr<CommandAuthority> new_command_authority(std::map<std::string, PermissionManifest> manifests,
                                                        GrantTable grants) {
  auto a = std::make_shared<CommandAuthority>();
  a->manifests = std::move(manifests);
  a->grants = std::move(grants);
  return a;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  return pattern == "*" || pattern == label;
}

std::optional<std::vector<CommandGrant>> resolve_grants(const CommandAuthority& authority, std::string_view command,
                                                        std::string_view window, std::string_view webview,
                                                        const CallOrigin& origin) {
  const GrantTable& t = authority.grants;
  const std::string key(command);
  // A deny entry for the command wins over every allow grant, whatever the window or origin.
  if (t.denied.contains(key)) return std::nullopt;
  auto it = t.allowed.find(key);
  if (it == t.allowed.end()) return std::nullopt;
  std::vector<CommandGrant> kept;
  for (const CommandGrant& g : it->second) {
    bool origin_fits = g.origin.local ? origin.local : (!origin.local && origin.url.starts_with(g.origin.url_pattern));
    if (!origin_fits) continue;
    bool label_fits = false;
    for (const auto& p : g.webviews) label_fits = label_fits || label_matches(p, webview);
    for (const auto& p : g.windows) label_fits = label_fits || label_matches(p, window);
    if (label_fits) kept.push_back(g);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace corvane::krell
