// Argument decoding and answering for the dispatcher's commands.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/dispatch.hpp"

namespace corvane::lib {

// The text argument `key`: a view into the request's arguments (valid while the request
// lives), or "invalid args `KEY` for command `COMMAND`: REASON".
std::expected<std::string_view, std::string> command_arg_string(std::string_view command, std::string_view key,
                                                                const CommandRequest& request);
// The u64 argument `key`, or the same argument error.
std::expected<std::uint64_t, std::string> command_arg_u64(std::string_view command, std::string_view key,
                                                          const CommandRequest& request);

// Answers the request once and consumes its responder; later calls do nothing.
void command_reply(CommandRequest& request, CommandAnswer answer);

// How a JSON value reads in a type error: "integer `7`", "floating point `1.5`",
// "boolean `true`", "string \"x\"", "unit value", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

}  // namespace corvane::lib
