// Permission manifests, the resolved grant table, and the authority the command gate reads.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::krell {

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
};

struct DefaultPermissionSet {
  std::string identifier = "default";
  std::string description;
  std::vector<std::string> permissions;  // member identifiers, in order
};

struct PermissionManifest {
  std::optional<DefaultPermissionSet> default_set;
  std::map<std::string, PermissionEntry> permissions;
  std::map<std::string, std::vector<std::string>> permission_sets;
};

// Where a page request came from: local, or remote with the URL of the sending page.
struct CallOrigin {
  bool local = true;
  std::string url;  // remote only
};

struct OriginRule {
  bool local = true;
  std::string url_pattern;  // remote rules only
};

struct CommandGrant {
  std::optional<std::string> scope;
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns
  OriginRule origin;
};

struct GrantTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;  // "plugin:<plugin>|<command>"
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::string, std::string> command_scopes;
  std::map<std::string, std::string> global_scopes;
  bool app_manifest = false;
};

// The compiled policy, read behind one lock by the command gate.
struct CommandAuthority {
  std::map<std::string, PermissionManifest> manifests;
  GrantTable grants;
  mutable std::mutex lock;
};

// "allow-" / "deny-" followed by the command with each "_" turned into "-".
std::string permission_id(std::string_view prefix, std::string_view command);

// Expands one permission reference of `manifest_key` ("default", "allow-x", or "<key>:default"
// from the core manifest) into grants added to `table` for the window patterns given.
std::expected<void, std::string> add_grant(const std::map<std::string, PermissionManifest>& manifests,
                                           std::string_view manifest_key, std::string_view permission,
                                           const std::vector<std::string>& windows, GrantTable& table);

std::shared_ptr<CommandAuthority> new_command_authority(std::map<std::string, PermissionManifest> manifests, GrantTable grants);

// A label pattern: "*" matches every label, any other text only the equal label.
bool label_matches(std::string_view pattern, std::string_view label);

// The grants for one call, or nothing. Caller holds the authority's lock.
std::optional<std::vector<CommandGrant>> resolve_grants(const CommandAuthority& authority, std::string_view command,
                                                        std::string_view window, std::string_view webview,
                                                        const CallOrigin& origin);

}  // namespace corvane::krell
