// Strict UTF-8: validation with the standard library-style error texts, code-point walking,
// Unicode white-space trimming and UTF-16 lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

struct Utf8Error {
  std::size_t valid_up_to = 0;          // index of the first byte of the bad sequence
  std::optional<std::size_t> error_len;  // 1 to 3; absent when the text ends inside a sequence
};

// The first fault of `bytes`, or nothing when they are well-formed UTF-8.
std::optional<Utf8Error> find_utf8_error(std::span<const std::uint8_t> bytes);
std::optional<Utf8Error> find_utf8_error(std::string_view text);

// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::string utf8_error_text(const Utf8Error& error);

// Decodes the code point at text[pos] of a well-formed text and advances pos.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of code point `c` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// Number of Unicode scalar values of a well-formed text.
std::size_t count_scalar_values(std::string_view text);

// Number of UTF-16 code units of a well-formed text.
std::size_t utf16_length(std::string_view text);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// `text` without leading and trailing Unicode white space. Bytes that are not well-formed
// UTF-8 stop the trimming at that end.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace corvane
