// The application context the window shell is built from: configuration, package record,
// window icon, command authority, asset serving and the scripts put into every document.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/krell/acl.hpp"

namespace corvane::krell {

// The window record; unset optionals leave the choice to the window system.
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title = "Krell App";
  double width = 800;
  double height = 600;
  std::optional<double> x, y;
  bool center = false;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  std::optional<std::string> user_agent;
  bool incognito = false;
  std::optional<bool> devtools;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
  std::string scroll_bar_style = "default";
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::optional<std::string> content_security_policy;
  bool freeze_prototype = false;
  std::optional<std::string> dev_url;
  bool with_global_krell = true;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::map<std::string, std::string> plugins;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

struct PackageRecord {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Icon {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // four bytes a pixel
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// Serves one request of the local origin: the request's URL and the window's origin.
using AssetServer = std::function<HttpResponse(std::string_view url, std::string_view origin)>;

struct Context {
  ShellConfig config;
  PackageRecord package;
  Icon icon;
  std::shared_ptr<CommandAuthority> authority;
  AssetServer assets;
  std::vector<std::string> global_scripts;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; the error names the text.
std::expected<SemVer, std::string> parse_semver(std::string_view text);
std::string to_string(const SemVer& v);

}  // namespace corvane::krell
