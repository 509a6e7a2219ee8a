// The Slack Web API relay behind slack_call.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "lib/dispatch.hpp"

namespace corvane::lib {

inline constexpr std::string_view kBadMethod = "bad_method";
inline constexpr std::string_view kReadTooLarge = "read: response body too large";
inline constexpr std::string_view kDefaultSlackBase = "https://slack.com";

// When a call gives up: after `total` in all, or once it has moved fewer than
// `low_speed_bytes` a second for `low_speed_time` (a server that has stopped answering), or
// once the answer's body passes `max_body` bytes.
struct SlackLimits {
  std::chrono::milliseconds total{30'000};
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{10};
  std::size_t max_body = std::size_t{16} << 20;
};

struct SlackSettings {
  SlackSettings(std::string base_address = std::string(kDefaultSlackBase), std::string ca = {}, SlackLimits call_limits = {})
      : base(std::move(base_address)), ca_file(std::move(ca)), limits(call_limits) {}
  std::string base;     // scheme and host; the relay adds "/api/" + method
  std::string ca_file;  // empty: the system's root certificates
  SlackLimits limits;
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
// "network: ...", "read: ...". A call past its limits fails as the send ("network: ...") or,
// once the response head has come, as the read ("read: ..."); a body past its cap is
// kReadTooLarge.
CommandAnswer slack_relay(std::string_view method, std::string_view token, std::string_view body);

// Decodes method, token and body, relays, and answers the request once.
void slack_call_task(CommandRequest request);

// Moves the request into a detached task on a worker thread.
void spawn_slack_call(CommandRequest request);

}  // namespace corvane::lib
