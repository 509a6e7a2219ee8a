#include "platform/krell/bridge.hpp"

namespace corvane::krell {

namespace {
constexpr std::string_view kKeyPlaceholder = "@KRELL_INVOKE_KEY@";
}

// Every built-in the page's half uses is taken when it is injected, before any page script
// runs, and every object it builds has no prototype: what the page defines later on
// Object.prototype, JSON, Promise or the event methods takes no part in a call. A call
// settles exactly once: with the reply's value, or rejected with a plain string.
const std::string& bridge_script() {
  static const std::string script = R"JS((function () {
  'use strict';
  var W = window;
  if (Object.prototype.hasOwnProperty.call(W, '__KRELL__')) return;
  var apply = Reflect.apply;
  var create = Object.create;
  var freeze = Object.freeze;
  var defineProperty = Object.defineProperty;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toText = String;
  var PromiseOf = Promise;
  var EventOf = CustomEvent;
  var ArrayBufferOf = ArrayBuffer;
  var isView = ArrayBuffer.isView;
  var BytesOf = Uint8Array;
  var slice = Array.prototype.slice;
  var indexOf = String.prototype.indexOf;
  var substring = String.prototype.substring;
  var listen = EventTarget.prototype.addEventListener;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  var pending = create(null);
  var next = 0;
  function textOf(e) { return toText(e && e.message ? e.message : e); }
  function bytesOf(args) {
    var view = args instanceof ArrayBufferOf ? new BytesOf(args)
      : new BytesOf(args.buffer, args.byteOffset, args.byteLength);
    return apply(slice, view, []);
  }
  function settle(event) {
    var detail = apply(detailOf, event, []);
    if (typeof detail !== 'string') return;
    var cut = apply(indexOf, detail, ['\n']);
    if (cut < 0) return;
    var id = apply(substring, detail, [0, cut]);
    var call = pending[id];
    if (!call) return;
    delete pending[id];
    var reply = null;
    try { reply = parse(apply(substring, detail, [cut + 1])); } catch (e) { reply = null; }
    if (reply !== null && typeof reply === 'object' && reply.ok === true) call.resolve(reply.value);
    else if (reply !== null && typeof reply === 'object' && typeof reply.error === 'string') call.reject(reply.error);
    else call.reject('the shell\'s answer could not be read');
  }
  function invoke(cmd, args) {
    return new PromiseOf(function (resolve, reject) {
      var text;
      try {
        var msg = create(null);
        msg.cmd = toText(cmd);
        if (args instanceof ArrayBufferOf || isView(args)) msg.bytes = bytesOf(args);
        else if (args !== undefined) msg.args = args;
        text = stringify(msg);
      } catch (e) { reject(textOf(e)); return; }
      var id = toText(++next);
      var call = create(null);
      call.resolve = resolve;
      call.reject = reject;
      pending[id] = call;
      var init = create(null);
      init.detail = id + '\n' + text;
      init.cancelable = true;
      // The bridge's own half takes the request by cancelling the event.
      if (apply(dispatch, W, [new EventOf('krell:invoke', init)])) {
        delete pending[id];
        reject('the bridge is not connected to the shell');
      }
    });
  }
  apply(listen, W, ['krell:answer', settle]);
  defineProperty(W, '__KRELL__', {
    value: freeze({ core: freeze({ invoke: invoke }) }), writable: false, enumerable: false, configurable: false
  });
})();
)JS";
  return script;
}

// Runs in a script world of its own: the page's scripts share the document with it but none
// of its objects, so the key and the handler stay out of their reach. Frames other than the
// main one never get it, and no other world has the handler.
const std::string& bridge_world_script_template() {
  static const std::string script = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.krell;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var key = '@KRELL_INVOKE_KEY@';
  var asking = document;
  // The window outlives its documents: once another document has replaced the one that
  // asked, the answer is dropped rather than handed to a document that did not ask.
  function answer(id, reply) {
    if (window.document !== asking) return;
    window.dispatchEvent(new CustomEvent('krell:answer', { detail: id + '\n' + reply }));
  }
  function failure(text) { return JSON.stringify({ ok: false, error: text }); }
  // The shell's answer comes as the rejection's text; any other rejection is WebKit's own.
  function fromShell(e) {
    var text = String(e && e.message ? e.message : e);
    try {
      var reply = JSON.parse(text);
      if (reply !== null && typeof reply === 'object' && typeof reply.ok === 'boolean') return text;
    } catch (_) { /* not the shell's */ }
    return failure(text);
  }
  window.addEventListener('krell:invoke', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var cut = detail.indexOf('\n');
    if (cut < 0) return;
    event.preventDefault();
    var id = detail.substring(0, cut);
    post(key + '\n' + detail.substring(cut + 1)).then(function (reply) {
      answer(id, typeof reply === 'string' ? reply : failure('the shell sent no answer'));
    }, function (e) {
      answer(id, fromShell(e));
    });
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
