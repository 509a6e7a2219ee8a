// Hands a web address to the desktop's opener program.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvane::lib {

inline constexpr std::string_view kOnlyHttpUrls = "only http(s) urls";
inline constexpr std::string_view kNulInArgument = "nul byte found in provided data";
inline constexpr std::string_view kDefaultUrlOpener = "xdg-open";

// Replaces the opener program (tests point it at a recorder); empty restores the default.
void set_url_opener(std::string program);

// Accepts only "https://" or "http://" prefixes, in any letter case. Starts the opener with the URL as its single
// argument (no shell) and the standard handles as its only descriptors, does not wait for it,
// and reaps it in the background. Failure texts:
// "only http(s) urls", "nul byte found in provided data", "program not found", or the
// system's message + " (os error N)".
std::expected<void, std::string> open_url(std::string_view url);

}  // namespace corvane::lib
