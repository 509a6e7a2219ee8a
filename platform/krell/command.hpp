// The command hook: what the window shell hands to the program for every page request it does
// not handle itself, and how the program answers. The shell defines these types; the program
// implements a hook against them and installs it at start-up.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::krell {

// What the page passed: a JSON value (normally an object of named arguments) or raw bytes.
using CommandArgs = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// Success carries the result as compact JSON text; failure carries the error text.
using CommandAnswer = std::expected<std::string, std::string>;

// Answers one request exactly once. It may be called from any thread; it hands the answer to
// the main loop itself.
using Responder = std::function<void(CommandAnswer)>;

struct CommandRequest {
  std::string name;
  CommandArgs args;
  Responder respond;
};

// Takes a request on the main thread. True: the hook has answered it or will (it may move the
// request away to answer later). False: the request is left untouched and unanswered, and the
// shell answers "Command {} not found".
using CommandHook = std::function<bool(CommandRequest&)>;

}  // namespace corvane::krell
