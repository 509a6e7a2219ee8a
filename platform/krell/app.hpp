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
  std::vector<std::string> document_scripts;  // global scripts with the key filled in
};

std::expected<App, std::string> build(Builder builder, Context context);

// The start address of a window: the local origin and the window's url.
std::string start_url(const WindowConfig& window);

// One bridge message: {"cmd":..., "key":..., "args":... | "bytes":[...]}.
struct PageMessage {
  std::string name;
  std::optional<std::string> key;
  CommandArgs args;
};
std::expected<PageMessage, std::string> parse_page_message(std::string_view text);

// The reply text the bridge reads: {"ok":true,"value":<json>} or {"ok":false,"error":"..."}.
std::string reply_envelope(const CommandAnswer& answer);

// Runs the gate and delivers the request. Returns false when the request was dropped
// (nothing will answer it); `respond` is then released unused.
bool handle_page_message(App& app, PageMessage message, std::string_view sender_url, const WindowSnapshot& window,
                         Responder respond);

}  // namespace corvane::krell
