/*
 * Answers the app, window and webview command groups from the package, the configuration and the
 * sender's window snapshot, without calling into the window system. Each group is a
 * name-to-handler map built once on first use. run_builtin picks the group by plugin, looks up the
 * command and serializes the handler's JSON to compact text. None of the handlers reads the
 * request arguments.
 */
#include "platform/krell/builtin.hpp"

#include <functional>
#include <map>

namespace corvane::krell {

namespace {

using json = nlohmann::json;
using Handler = std::function<json(const Context&, const json&, const WindowSnapshot&)>;

json size_of(int w, int h) { return json{{"width", w}, {"height", h}}; }
json point_of(int x, int y) { return json{{"x", x}, {"y", y}}; }

// The std::less<> comparator lets find take the string_view command without building a
// std::string.
const std::map<std::string, Handler, std::less<>>& app_group() {
  static const std::map<std::string, Handler, std::less<>> group = {
      {"name", [](const Context& c, const json&, const WindowSnapshot&) { return json(c.package.name); }},
      {"version", [](const Context& c, const json&, const WindowSnapshot&) { return json(to_string(c.package.version)); }},
      {"identifier", [](const Context& c, const json&, const WindowSnapshot&) { return json(c.config.identifier); }},
      {"krell_version", [](const Context&, const json&, const WindowSnapshot&) { return json(std::string(kShellVersion)); }},
      {"bundle_type", [](const Context&, const json&, const WindowSnapshot&) { return json(nullptr); }},
      {"supports_multiple_windows", [](const Context&, const json&, const WindowSnapshot&) { return json(false); }},
  };
  return group;
}

// Builds one map entry whose handler returns the named boolean field of the snapshot; for example,
// "is_focused" answers w.focused.
#define KRELL_FLAG(name, field) \
  {name, [](const Context&, const json&, const WindowSnapshot& w) { return json(w.field); }}

const std::map<std::string, Handler, std::less<>>& window_group() {
  // Only the sending window is known here, so get_all_windows lists just its label, and sizes and
  // positions come straight from the snapshot.
  static const std::map<std::string, Handler, std::less<>> group = {
      {"title", [](const Context&, const json&, const WindowSnapshot& w) { return json(w.title); }},
      {"get_all_windows", [](const Context&, const json&, const WindowSnapshot& w) { return json::array({w.label}); }},
      {"scale_factor", [](const Context&, const json&, const WindowSnapshot& w) { return json(w.scale_factor); }},
      {"inner_size", [](const Context&, const json&, const WindowSnapshot& w) { return size_of(w.inner_width, w.inner_height); }},
      {"outer_size", [](const Context&, const json&, const WindowSnapshot& w) { return size_of(w.outer_width, w.outer_height); }},
      {"inner_position", [](const Context&, const json&, const WindowSnapshot& w) { return point_of(w.inner_x, w.inner_y); }},
      {"outer_position", [](const Context&, const json&, const WindowSnapshot& w) { return point_of(w.x, w.y); }},
      {"theme", [](const Context&, const json&, const WindowSnapshot& w) { return json(w.dark_theme ? "dark" : "light"); }},
      KRELL_FLAG("is_fullscreen", fullscreen),
      KRELL_FLAG("is_minimized", minimized),
      KRELL_FLAG("is_maximized", maximized),
      KRELL_FLAG("is_focused", focused),
      KRELL_FLAG("is_decorated", decorated),
      KRELL_FLAG("is_resizable", resizable),
      KRELL_FLAG("is_maximizable", maximizable),
      KRELL_FLAG("is_minimizable", minimizable),
      KRELL_FLAG("is_closable", closable),
      KRELL_FLAG("is_visible", visible),
      KRELL_FLAG("is_enabled", enabled),
      KRELL_FLAG("is_always_on_top", always_on_top),
  };
  return group;
}

#undef KRELL_FLAG

const std::map<std::string, Handler, std::less<>>& webview_group() {
  // The webview is reported as filling the window's inner area: its size is the inner size, and
  // its position is always 0,0.
  static const std::map<std::string, Handler, std::less<>> group = {
      {"get_all_webviews",
       [](const Context&, const json&, const WindowSnapshot& w) {
         // A single entry, pairing the sender's window label with its webview label.
         return json::array({json{{"windowLabel", w.label}, {"label", w.webview_label}}});
       }},
      {"webview_size", [](const Context&, const json&, const WindowSnapshot& w) { return size_of(w.inner_width, w.inner_height); }},
      {"webview_position", [](const Context&, const json&, const WindowSnapshot&) { return point_of(0, 0); }},
  };
  return group;
}

}  // namespace

std::optional<CommandAnswer> run_builtin(const Context& context, std::string_view plugin, std::string_view command,
                                              const nlohmann::json& args, const WindowSnapshot& window) {
  const std::map<std::string, Handler, std::less<>>* group = nullptr;
  if (plugin == "app") group = &app_group();
  else if (plugin == "window") group = &window_group();
  else if (plugin == "webview") group = &webview_group();
  // An unknown plugin or command yields nothing, which leaves the "not found" answer to the
  // caller.
  if (!group) return std::nullopt;
  auto it = group->find(command);
  if (it == group->end()) return std::nullopt;
  // dump() gives compact text with object keys sorted; for example, inner_size for an 800 by 600
  // window answers {"height":600,"width":800}.
  return it->second(context, args, window).dump();
}

}  // namespace corvane::krell
