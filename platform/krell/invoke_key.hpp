// The per-run invoke key that the bridge carries in every request.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvane::krell {

// 32 lowercase hex digits from the operating system's random source.
std::expected<std::string, std::string> draw_invoke_key();

// Compares in time that depends only on the lengths.
bool keys_equal(std::string_view a, std::string_view b);

}  // namespace corvane::krell
