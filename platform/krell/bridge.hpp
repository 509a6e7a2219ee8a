// The script put into every top-level document of the window before the page's own scripts.
#pragma once

#include <string>
#include <string_view>

namespace corvane::krell {

// Name of the web view's script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandler = "krell";

// The bridge with a placeholder where the per-run invoke key goes.
const std::string& bridge_script_template();

// A script with every key placeholder replaced by `key`.
std::string with_invoke_key(std::string_view script, std::string_view key);

}  // namespace corvane::krell
