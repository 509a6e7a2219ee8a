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
  for (const std::string& s : context.global_scripts) app.document_scripts.push_back(with_invoke_key(s, app.invoke_key));
  app.context = std::move(context);
  return app;
}

std::string start_url(const WindowConfig& window) {
  std::string_view url = window.url;
  while (url.starts_with('/')) url.remove_prefix(1);
  return std::string(kOrigin) + "/" + std::string(url);
}

std::expected<PageMessage, std::string> parse_page_message(std::string_view text) {
  json m = json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return std::unexpected(std::string("bridge message is not a JSON object"));
  auto cmd = m.find("cmd");
  if (cmd == m.end() || !cmd->is_string()) return std::unexpected(std::string("bridge message has no command name"));
  PageMessage out;
  out.name = cmd->get<std::string>();
  if (auto k = m.find("key"); k != m.end() && k->is_string()) out.key = k->get<std::string>();
  if (auto b = m.find("bytes"); b != m.end()) {
    std::vector<std::uint8_t> bytes;
    if (!b->is_array()) return std::unexpected(std::string("bridge bytes are not a list"));
    for (const json& v : *b) {
      if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) return std::unexpected(std::string("bridge bytes are not bytes"));
      bytes.push_back(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
    }
    out.args = std::move(bytes);
  } else if (auto a = m.find("args"); a != m.end()) {
    out.args = *a;
  } else {
    out.args = json::object();
  }
  return out;
}

std::string reply_envelope(const CommandAnswer& answer) {
  if (answer) {
    json value = json::parse(*answer, nullptr, false);
    // The result is already JSON text; splice it in unchanged when it parses.
    if (!value.is_discarded()) return "{\"ok\":true,\"value\":" + *answer + "}";
    return json{{"ok", false}, {"error", "the shell produced an unreadable result"}}.dump();
  }
  return json{{"ok", false}, {"error", answer.error()}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool handle_page_message(App& app, PageMessage message, std::string_view sender_url, const WindowSnapshot& window,
                         Responder respond) {
  GateRequest req{message.name, std::nullopt, sender_url, window.label, window.webview_label};
  if (message.key) req.key = *message.key;
  const GateOutcome out = command_gate(*app.context.authority, app.invoke_key, app.origin, req);
  switch (out.action) {
    case GateAction::drop:
      std::fputs("krell: dropped a page request that did not carry this run's invoke key\n", stderr);
      return false;
    case GateAction::refuse:
      respond(std::unexpected(out.text));
      return true;
    case GateAction::plugin: {
      const json* args = std::get_if<json>(&message.args);
      static const json empty = json::object();
      auto answer = run_builtin(app.context, out.plugin, out.command, args ? *args : empty, window);
      respond(answer ? std::move(*answer) : CommandAnswer(std::unexpected(not_found_text(out.command))));
      return true;
    }
    case GateAction::dispatch: {
      CommandRequest request{message.name, std::move(message.args), respond};
      if (!app.hook(request)) respond(std::unexpected(not_found_text(message.name)));
      return true;
    }
  }
  return false;
}

}  // namespace corvane::krell
