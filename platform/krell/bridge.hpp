// The bridge between the page and the shell, in two halves put into the main frame's document
// before the page's own scripts:
// - the page's half, in the page's script world: window.__KRELL__.core.invoke(cmd, args);
// - the bridge's own half, in a script world of its own that page script cannot reach: it
//   alone holds the per-run invoke key and the shell's message handler.
// The halves speak through two DOM events on the window: "krell:invoke" carries
// "<id>\n<request>" and "krell:answer" carries "<id>\n<reply>". The shell receives
// "<key>\n<request>" and replies {"ok":true,"value":...} or {"ok":false,"error":"..."}, that
// text carried on the message reply's error path, which needs no script value in the shell.
#pragma once

#include <string>
#include <string_view>

namespace corvane::krell {

// The web view's script message handler, registered in the bridge's own world only.
inline constexpr std::string_view kMessageHandler = "krell";
inline constexpr std::string_view kBridgeWorld = "krell-bridge";

// The page's half; it holds nothing secret.
const std::string& bridge_script();

// The bridge's own half, with a placeholder where the per-run invoke key goes.
const std::string& bridge_world_script_template();

// A script with every key placeholder replaced by `key`.
std::string with_invoke_key(std::string_view script, std::string_view key);

}  // namespace corvane::krell
