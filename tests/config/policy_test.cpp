/*
 * Checks the built-in permission manifests and the grant table derived from them for the main
 * window. The first test pins each manifest key's command count and default-set size; every
 * command yields one allow and one deny permission. The second test passes permission_manifests()
 * to main_window_grants. It checks that each grant is keyed "plugin:<name>|<command>", tied only
 * to the main window on a local origin, and that the per-plugin counts equal the default-set
 * sizes.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/policy.hpp"

namespace corvane::config {
namespace {

TEST(Policy, ManifestCountsAndEntries) {
  const auto manifests = permission_manifests();
  ASSERT_EQ(manifests.size(), 10u);
  EXPECT_EQ(manifests.begin()->first, "core");
  struct Row { const char* key; std::size_t commands; std::size_t defaults; };
  const Row rows[] = {{"core", 0, 9},          {"core:app", 15, 8},  {"core:event", 4, 4},
                      {"core:image", 5, 5},     {"core:menu", 22, 22}, {"core:path", 8, 8},
                      {"core:resources", 1, 1}, {"core:tray", 12, 12}, {"core:webview", 18, 4},
                      {"core:window", 78, 28}};
  std::size_t entries = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    const auto& m = manifests.at(r.key);
    // Each command has one allow- and one deny- permission, so core:window with 78 commands holds
    // 156 entries.
    EXPECT_EQ(m.permissions.size(), 2 * r.commands);
    ASSERT_TRUE(m.default_set);
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->permissions.size(), r.defaults);
    EXPECT_TRUE(m.permission_sets.empty());
    entries += m.permissions.size();
    for (const auto& [id, e] : m.permissions) {
      EXPECT_EQ(id, e.identifier);
      // Every permission names exactly one command, in allow or in deny, never both.
      EXPECT_EQ(e.allow.size() + e.deny.size(), 1u);
    }
  }
  // 326 is twice the sum of the command counts, 2 × 163.
  EXPECT_EQ(entries, 326u);
  // core has no commands of its own; its default set is checked only by its first entry, which
  // refers to another manifest's default set.
  EXPECT_EQ(manifests.at("core").default_set->permissions.front(), "core:path:default");
  EXPECT_EQ(manifests.at("core:webview").permissions.at("allow-set-webview-zoom").allow,
            std::vector<std::string>{"set_webview_zoom"});
  EXPECT_EQ(manifests.at("core:app").permissions.at("deny-krell-version").deny,
            std::vector<std::string>{"krell_version"});
}

TEST(Policy, GrantTableOfTheMainWindow) {
  const auto grants = main_window_grants(permission_manifests());
  ASSERT_TRUE(grants) << grants.error();
  EXPECT_EQ(grants->allowed.size(), 92u);
  EXPECT_TRUE(grants->denied.empty());
  EXPECT_TRUE(grants->command_scopes.empty());
  EXPECT_FALSE(grants->app_manifest);
  std::map<std::string, int> per_plugin;
  for (const auto& [key, list] : grants->allowed) {
    ASSERT_EQ(list.size(), 1u) << key;
    EXPECT_EQ(list[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(list[0].webviews.empty());
    EXPECT_TRUE(list[0].origin.local);
    EXPECT_FALSE(list[0].scope);
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // The plugin name is the text between the 7-character "plugin:" prefix and the '|':
    // "plugin:window|title" gives "window".
    per_plugin[key.substr(7, key.find('|') - 7)]++;
  }
  const std::map<std::string, int> expected = {{"app", 8},  {"event", 4}, {"image", 5},    {"menu", 22}, {"path", 8},
                                               {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}};
  // These counts equal the default-set sizes from the manifest test and add up to 92, so only
  // default permissions are granted.
  EXPECT_EQ(per_plugin, expected);
  for (const char* k : {"plugin:window|title", "plugin:app|krell_version", "plugin:webview|internal_toggle_devtools"}) {
    EXPECT_TRUE(grants->allowed.contains(k)) << k;
  }
  // set_webview_zoom has an allow permission in its manifest but lies outside the webview default
  // set, so it must not be granted.
  for (const char* k : {"plugin:window|close", "plugin:webview|set_webview_zoom", "plugin:app|app_hide"}) {
    EXPECT_FALSE(grants->allowed.contains(k)) << k;
  }
}

}  // namespace
}  // namespace corvane::config
