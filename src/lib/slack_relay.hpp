// The Slack Web API relay behind slack_call.
#pragma once

#include <string>
#include <string_view>

#include "lib/dispatch.hpp"

namespace corvane::lib {

inline constexpr std::string_view kBadMethod = "bad_method";
inline constexpr std::string_view kDefaultSlackBase = "https://slack.com";

struct SlackSettings {
  std::string base{kDefaultSlackBase};  // scheme and host; the relay adds "/api/" + method
  std::string ca_file;                  // empty: the system's root certificates
};

// The settings every later call uses: start-up sets them from the settings file, tests point
// them at a loopback server.
void set_slack_settings(SlackSettings settings);
SlackSettings effective_slack_settings();

// 1 to 60 characters, each ".", 0-9, a-z or A-Z.
bool slack_method_ok(std::string_view method);

// The bytes read as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// One relay call, blocking: the response body as a JSON string, or "bad_method",
// "network: ...", "read: ...".
CommandAnswer slack_relay(std::string_view method, std::string_view token, std::string_view body);

// Decodes method, token and body, relays, and answers the request once.
void slack_call_task(CommandRequest request);

// Moves the request into a detached task on a worker thread.
void spawn_slack_call(CommandRequest request);

}  // namespace corvane::lib
