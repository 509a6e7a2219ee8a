// The shell's built-in command groups that answer from the shell's own state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/krell/command.hpp"
#include "platform/krell/context.hpp"

namespace corvane::krell {

inline constexpr std::string_view kShellVersion = "1.0.0";

// What the window system reports about the window that sent a request.
struct WindowSnapshot {
  std::string label = "main";
  std::string webview_label = "main";
  std::string title;
  int x = 0, y = 0;                      // outer position, physical pixels
  int inner_x = 0, inner_y = 0;
  int inner_width = 0, inner_height = 0;  // physical pixels
  int outer_width = 0, outer_height = 0;
  double scale_factor = 1.0;
  bool fullscreen = false, minimized = false, maximized = false, focused = false;
  bool decorated = true, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, enabled = true, always_on_top = false;
  bool dark_theme = false;
};

// The answer of a built-in command, or nothing when no group handles it (the caller answers
// "Command {} not found" with the command part).
std::optional<CommandAnswer> run_builtin(const Context& context, std::string_view plugin, std::string_view command,
                                              const nlohmann::json& args, const WindowSnapshot& window);

}  // namespace corvane::krell
