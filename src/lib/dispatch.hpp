// The command hook the window shell calls for every page request it does not handle itself.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::lib {

// What the page passed: a JSON value (normally an object of named arguments) or raw bytes.
using CommandArgs = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// Success carries the result as compact JSON text; failure carries the error text.
using CommandAnswer = std::expected<std::string, std::string>;

// Answers one request exactly once. The window shell's responder may be called from any
// thread (slack_call answers from a worker); it hands the answer to the main loop itself.
using Responder = std::function<void(CommandAnswer)>;

struct CommandRequest {
  std::string name;
  CommandArgs args;
  Responder respond;
};

// True when the name is one of the 17 commands: the request has been answered (or, for
// slack_call, will be) and its responder was consumed. False: the request is left untouched
// and unanswered, and the window shell answers "Command {} not found".
bool dispatch_command(CommandRequest& request);

}  // namespace corvane::lib
