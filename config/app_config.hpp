// The application context compiled into the program.
#pragma once

#include <expected>
#include <string>

#include "config/assets.hpp"
#include "platform/krell/context.hpp"

namespace corvane::config {

krell::ShellConfig shell_config();
krell::WindowConfig main_window_config();
krell::Icon window_icon();  // 32 x 32, RGBA

// Builds the application context with an owned copy of `assets`.
std::expected<krell::Context, std::string> build_generated_context(const EmbeddedAssetTable& assets);

}  // namespace corvane::config
