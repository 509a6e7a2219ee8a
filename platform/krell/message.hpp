// The bridge's message as the shell receives it, the reply it sends back, and the wiping of
// both once the shell is done with them.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/krell/command.hpp"

namespace corvane::krell {

// The deepest nesting of arrays and objects a message or a result may hold.
inline constexpr std::size_t kMaxMessageDepth = 128;

inline constexpr std::string_view kUnreadableMessage = "bridge message is not valid JSON";
inline constexpr std::string_view kTooDeepMessage = "bridge message nests deeper than 128 levels";
inline constexpr std::string_view kNotAnObject = "bridge message is not a JSON object";
inline constexpr std::string_view kNoCommandName = "bridge message has no command name";
inline constexpr std::string_view kBytesNotAList = "bridge bytes are not a list";
inline constexpr std::string_view kBytesNotBytes = "bridge bytes are not bytes";
inline constexpr std::string_view kUnreadableResult = "the shell produced an unreadable result";

// A bridge message is the invoke key, a line feed, then the request:
// {"cmd":..., "args":...} or {"cmd":..., "bytes":[...]}.
struct KeyedText {
  std::optional<std::string_view> key;  // absent when there is no line feed
  std::string_view body;
};
KeyedText split_invoke_key(std::string_view text);

struct PageMessage {
  std::string name;
  CommandArgs args;
};

// Reads the request strictly (RFC 8259, well-formed UTF-8 and surrogate pairs, at most
// kMaxMessageDepth levels) without recursion; the error is one of the texts above. The
// strings are read into buffers of the reader's own, wiped on every path, refusals included;
// the JSON library reads the structure with each string replaced by a placeholder, so none of
// its buffers ever holds one.
std::expected<PageMessage, std::string> parse_page_message(std::string_view body);

// The reply text the bridge reads: {"ok":true,"value":<json>} or {"ok":false,"error":"..."}.
// The result is checked as a request is read, its strings in wiped buffers.
std::string reply_envelope(const CommandAnswer& answer);

// Overwrite every string of the value (object keys apart), every byte of a payload, or the
// answer's text.
void wipe_json_strings(nlohmann::json& value);
void wipe_args(CommandArgs& args);
void wipe_answer(CommandAnswer& answer);

}  // namespace corvane::krell
