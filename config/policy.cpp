/*
 * Builds the permission manifests and the main window's grants for the shell's built-in plugins,
 * then turns both into the command authority. permission_manifests writes a "core" manifest whose
 * default set names each plugin's default set in kCoreOrder, and one "core:<plugin>" manifest per
 * table row with allow and deny permissions for every command; main_window_grants grants "core"
 * "default" to the window labelled "main".
 */
#include "config/policy.hpp"

#include <vector>

namespace corvane::config {

namespace {

// One row per plugin; a command in `defaults` is allowed by the plugin's default set, one in
// `others` only gets permissions that must be granted on their own.
struct PluginCommands {
  const char* plugin;
  std::vector<const char*> defaults;  // in the order of the default set
  std::vector<const char*> others;    // not in the default set
};

const std::vector<PluginCommands>& plugin_commands() {
  // Built once on first call and shared by every later call.
  static const std::vector<PluginCommands> table = {
      {"app",
       {"version", "name", "krell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
        "supports_multiple_windows"},
       {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
        "set_app_theme", "set_dock_visibility"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}, {}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
      {"menu",
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
        "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
        "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"},
       {}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       {}},
      {"resources", {"close"}, {}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"},
       {}},
      {"webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
        "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}},
      {"window",
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
        "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
        "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"},
       {"center", "close", "create", "destroy", "hide", "maximize", "minimize", "request_user_attention",
        "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
        "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
        "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
        "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
        "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
        "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
        "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
        "toggle_maximize", "unmaximize", "unminimize"}},
  };
  return table;
}

// The order in which the core default set names the plugins' default sets.
constexpr const char* kCoreOrder[] = {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"};

// Each command gets an allow entry naming it as allowed and a deny entry naming it as denied,
// under the ids permission_id makes; a command added twice overwrites its entries with the same
// values.
void add_command(krell::PermissionManifest& m, const std::string& cmd) {
  const std::string allow = krell::permission_id("allow", cmd);
  const std::string deny = krell::permission_id("deny", cmd);
  m.permissions[allow] = krell::PermissionEntry{allow, {cmd}, {}};
  m.permissions[deny] = krell::PermissionEntry{deny, {}, {cmd}};
}

}  // namespace

std::map<std::string, krell::PermissionManifest> permission_manifests() {
  std::map<std::string, krell::PermissionManifest> manifests;
  krell::PermissionManifest core;
  core.default_set = krell::DefaultPermissionSet{};
  // The core default set holds no commands of its own, only the nine plugin default sets in
  // kCoreOrder.
  for (const char* plugin : kCoreOrder) core.default_set->permissions.push_back(std::string("core:") + plugin + ":default");
  manifests["core"] = std::move(core);
  for (const PluginCommands& p : plugin_commands()) {
    krell::PermissionManifest m;
    m.default_set = krell::DefaultPermissionSet{};
    for (const char* cmd : p.defaults) {
      add_command(m, cmd);
      // The default set lists the allow ids in the table's order, so the row order of `defaults`
      // is the order of the set.
      m.default_set->permissions.push_back(krell::permission_id("allow", cmd));
    }
    for (const char* cmd : p.others) add_command(m, cmd);
    manifests[std::string("core:") + p.plugin] = std::move(m);
  }
  return manifests;
}

std::expected<krell::GrantTable, std::string> main_window_grants(
    const std::map<std::string, krell::PermissionManifest>& manifests) {
  krell::GrantTable table;
  // Only the core default set is granted, and only to "main"; commands in `others` stay ungranted.
  auto r = krell::add_grant(manifests, "core", "default", {"main"}, table);
  if (!r) return std::unexpected(r.error());
  return table;
}

std::expected<std::shared_ptr<krell::CommandAuthority>, std::string> command_authority() {
  auto manifests = permission_manifests();
  // The grants are computed from `manifests` before it is moved into the authority; swapping these
  // steps would hand the grants an emptied map.
  auto grants = main_window_grants(manifests);
  if (!grants) return std::unexpected(grants.error());
  return krell::new_command_authority(std::move(manifests), std::move(*grants));
}

}  // namespace corvane::config
