#include "platform/krell/bridge.hpp"

namespace corvane::krell {

namespace {
constexpr std::string_view kKeyPlaceholder = "@KRELL_INVOKE_KEY@";
}

// The bridge keeps its own references to JSON and the handler so that page code that replaces
// them later never sees the key. A reply is a JSON text {"ok":true,"value":...} or
// {"ok":false,"error":"..."}; a request the shell drops gets no text back, and its promise
// never settles.
const std::string& bridge_script_template() {
  static const std::string script = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__KRELL__')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.krell;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var key = '@KRELL_INVOKE_KEY@';
  function bytesOf(args) {
    var view = args instanceof ArrayBuffer ? new Uint8Array(args)
      : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return Array.prototype.slice.call(view);
  }
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var msg = { cmd: String(cmd), key: key };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) msg.bytes = bytesOf(args);
      else if (args !== undefined) msg.args = args;
      var text;
      try { text = stringify(msg); } catch (e) { reject(String(e && e.message ? e.message : e)); return; }
      post(text).then(function (reply) {
        if (typeof reply !== 'string') return;
        var r = parse(reply);
        if (r.ok) resolve(r.value); else reject(String(r.error));
      }, function (e) { reject(String(e && e.message ? e.message : e)); });
    });
  }
  var core = Object.freeze({ invoke: invoke });
  Object.defineProperty(window, '__KRELL__', {
    value: Object.freeze({ core: core }), writable: false, enumerable: false, configurable: false
  });
})();
)JS";
  return script;
}

std::string with_invoke_key(std::string_view script, std::string_view key) {
  std::string out;
  out.reserve(script.size() + key.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = script.find(kKeyPlaceholder, pos);
    if (at == std::string_view::npos) break;
    out.append(script.substr(pos, at - pos)).append(key);
    pos = at + kKeyPlaceholder.size();
  }
  out.append(script.substr(pos));
  return out;
}

}  // namespace corvane::krell
