// The application builder, the built application, and the path of one page request from the
// bridge's message to its answer. Nothing here touches the window system.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/krell/builtin.hpp"
#include "platform/krell/command.hpp"
#include "platform/krell/context.hpp"
#include "platform/krell/gate.hpp"
#include "platform/krell/message.hpp"

namespace corvane::krell {

struct Builder {
  CommandHook hook;
};

// A builder whose hook declines every name.
Builder default_builder();
// Releases the builder's current hook, then installs `hook`.
void set_command_hook(Builder& builder, CommandHook hook);

struct App {
  CommandHook hook;
  Context context;
  std::string invoke_key;
  OriginPolicy origin;
  std::string bridge_world_script;  // the bridge's own half, with the key filled in
};

std::expected<App, std::string> build(Builder builder, Context context);

// The start address of a window: the local origin and the window's url.
std::string start_url(const WindowConfig& window);

// One bridge message (see split_invoke_key) from the page at `sender_url`. Without this run's
// key the request is dropped: false, and `respond` is released unused. With it the request is
// answered exactly once: an unreadable message with its error text, otherwise as the gate
// decides. The parsed arguments are wiped once the request is handed on.
bool handle_page_text(App& app, std::string_view text, std::string_view sender_url, const WindowSnapshot& window,
                      Responder respond);

}  // namespace corvane::krell
