/*
 * Decodes a command's named arguments from the request's JSON object and answers the request once.
 * The two public readers share lookup, which checks the payload's presence and shape, and they
 * differ only in the type they accept. Every failure comes back as one text built by arg_error,
 * with describe_json_value naming what was found.
 */
#include "lib/command_args.hpp"

#include <charconv>
#include <cstdio>
#include <utility>

#include "common/debug_text.hpp"

namespace corvane::lib {
namespace {

// For command open_url, key url and reason R, the text is "invalid args `url` for command
// `open_url`: R".
std::string arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

enum class Want { text, u64 };

// The member of `key`, or the argument error for a bytes payload, a non-object or a missing key.
std::expected<const nlohmann::json*, std::string> lookup(std::string_view command, std::string_view key,
                                                         const CommandRequest& request) {
  // A request carries either JSON or bytes, and only JSON can hold named keys.
  const auto* value = std::get_if<nlohmann::json>(&request.args);
  if (value == nullptr) {
    std::string reason = "command ";
    reason += command;
    reason += " expected a value for key ";
    reason += key;
    reason += " but the IPC call used a bytes payload";
    return std::unexpected(arg_error(command, key, reason));
  }
  // An array, a string or any other non-object reads the same as a missing key.
  if (value->is_object()) {
    auto it = value->find(key);
    if (it != value->end()) return &*it;
  }
  std::string reason = "command ";
  reason += command;
  reason += " missing required key ";
  reason += key;
  return std::unexpected(arg_error(command, key, reason));
}

std::string type_error(std::string_view command, std::string_view key, const nlohmann::json& found, Want want) {
  std::string reason = "invalid type: " + describe_json_value(found) + ", expected ";
  reason += want == Want::text ? "a string" : "u64";
  return arg_error(command, key, reason);
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + float_numeral(value.get<double>()) + "`";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::string:
      return "string " + debug_quoted_string(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::null:
      return "unit value";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    // A discarded value falls through to the same text as null.
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "unit value";
}

std::expected<std::string_view, std::string> command_arg_string(std::string_view command, std::string_view key,
                                                                const CommandRequest& request) {
  auto found = lookup(command, key, request);
  if (!found) return std::unexpected(std::move(found.error()));
  const nlohmann::json& value = **found;
  if (!value.is_string()) return std::unexpected(type_error(command, key, value, Want::text));
  // The view points into the request's JSON and is valid only while that request and its arguments
  // live.
  return std::string_view(value.get_ref<const std::string&>());
}

std::expected<std::uint64_t, std::string> command_arg_u64(std::string_view command, std::string_view key,
                                                          const CommandRequest& request) {
  auto found = lookup(command, key, request);
  if (!found) return std::unexpected(std::move(found.error()));
  const nlohmann::json& value = **found;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {  // nlohmann keeps only negative integers signed
    const auto n = value.get<std::int64_t>();
    // Non-negative signed values convert. A value of -1 gives "invalid value: integer `-1`,
    // expected u64", while 1.5 fails as a type: "invalid type: floating point `1.5`, expected
    // u64".
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return std::unexpected(arg_error(command, key, "invalid value: " + describe_json_value(value) + ", expected u64"));
  }
  return std::unexpected(type_error(command, key, value, Want::u64));
}

void command_reply(CommandRequest& request, CommandAnswer answer) {
  // The responder is taken out and nulled before it runs, so a second call finds nothing to call
  // and the request is answered at most once.
  Responder respond = std::exchange(request.respond, nullptr);
  if (respond) respond(std::move(answer));
}

}  // namespace corvane::lib
