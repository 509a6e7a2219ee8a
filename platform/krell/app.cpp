/*
 * Assembles an App from a builder and a context, then carries each bridge message from the page
 * through the key check, parsing and the command gate to exactly one answer or a silent drop.
 * build refuses a missing hook, authority, assets or window. It draws a fresh invoke key, which is
 * compared against incoming text and also written into the bridge's own script. handle_page_text
 * drops text without that key, then deliver lets the gate choose between refusing, a built-in
 * answer or the program's hook.
 */
#include "platform/krell/app.hpp"

#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/krell/bridge.hpp"
#include "platform/krell/invoke_key.hpp"

namespace corvane::krell {

using json = nlohmann::json;

Builder default_builder() {
  return Builder{[](CommandRequest&) { return false; }};
}

void set_command_hook(Builder& builder, CommandHook hook) {
  builder.hook = nullptr;
  builder.hook = std::move(hook);
}

std::expected<App, std::string> build(Builder builder, Context context) {
  if (!builder.hook) return std::unexpected(std::string("no command hook"));
  if (!context.authority) return std::unexpected(std::string("the context has no command authority"));
  if (!context.assets) return std::unexpected(std::string("the context has no assets"));
  if (context.config.windows.empty()) return std::unexpected(std::string("the configuration has no window"));
  auto key = draw_invoke_key();
  if (!key) return std::unexpected(key.error());
  App app;
  app.hook = std::move(builder.hook);
  app.invoke_key = std::move(*key);
  app.bridge_world_script = with_invoke_key(bridge_world_script_template(), app.invoke_key);
  app.context = std::move(context);
  return app;
}

std::string start_url(const WindowConfig& window) {
  std::string_view url = window.url;
  while (url.starts_with('/')) url.remove_prefix(1);
  return std::string(kOrigin) + "/" + std::string(url);
}

namespace {

// Runs the gate and hands the request on; false when it was dropped.
bool deliver(App& app, PageMessage& message, std::string_view key, std::string_view sender_url,
             const WindowSnapshot& window, const Responder& respond) {
  const GateRequest req{message.name, key, sender_url, window.label, window.webview_label};
  const GateOutcome out = command_gate(*app.context.authority, app.invoke_key, app.origin, req);
  switch (out.action) {
    case GateAction::drop:
      // Dropped: respond is never called, and the caller reports false.
      return false;
    case GateAction::refuse:
      respond(std::unexpected(out.text));
      return true;
    case GateAction::plugin: {
      const json* args = std::get_if<json>(&message.args);
      // When the page sent raw bytes, built-ins receive this empty object instead.
      static const json empty = json::object();
      auto answer = run_builtin(app.context, out.plugin, out.command, args ? *args : empty, window);
      respond(answer ? std::move(*answer) : CommandAnswer(std::unexpected(not_found_text(out.command))));
      return true;
    }
    case GateAction::dispatch: {
      CommandRequest request{message.name, std::move(message.args), respond};
      // The arguments are moved into the request. A hook that returns false leaves them for the
      // wipe below, and one that keeps the request to answer later leaves nothing here.
      if (!app.hook(request)) respond(std::unexpected(not_found_text(message.name)));
      // What the hook left here (nothing when it took the request to answer later).
      wipe_args(request.args);
      return true;
    }
  }
  return false;
}

}  // namespace

bool handle_page_text(App& app, std::string_view text, std::string_view sender_url, const WindowSnapshot& window,
                      Responder respond) {
  const KeyedText keyed = split_invoke_key(text);
  if (!keyed.key || !keys_equal(*keyed.key, app.invoke_key)) {
    std::fputs("krell: dropped a page request that did not carry this run's invoke key\n", stderr);
    return false;
  }
  auto message = parse_page_message(keyed.body);
  if (!message) {
    respond(std::unexpected(std::move(message.error())));
    return true;
  }
  const bool answered = deliver(app, *message, *keyed.key, sender_url, window, respond);
  wipe_args(message->args);
  return answered;
}

}  // namespace corvane::krell
