// Compact JSON text: strings with the minimal escapes, and the literal forms.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view kJsonNull = "null";

// Appends `text` as a JSON string: \" \\ \b \t \n \f \r, \u00xx (lowercase) for the other
// controls below U+0020; every other byte, "/" and U+007F included, unchanged.
void json_append_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

inline void json_append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace corvane
