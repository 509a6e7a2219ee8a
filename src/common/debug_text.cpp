/*
 * Builds the quoted, escaped texts that error messages use to show a character, a string or a
 * floating-point number.
 */
#include "common/debug_text.hpp"

#include <charconv>
#include <cstdio>

#include "common/utf8.hpp"

namespace corvane {
namespace {

bool escaped_as_unicode(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0xad; }

// Appends c as it stands in a debug print, quote being the delimiter that needs a backslash.
void append_escaped(std::string& out, char32_t c, char quote) {
  switch (c) {
    case '\0': out += "\\0"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  // Only the delimiting quote takes a backslash, so a double quote inside single quotes stays as
  // it is.
  if (c == static_cast<char32_t>(quote)) {
    out.push_back('\\');
    out.push_back(quote);
  } else if (escaped_as_unicode(c)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    out += buf;
  } else {
    append_utf8(out, c);
  }
}

}  // namespace

std::string debug_quoted_char(std::uint8_t b) {
  std::string out = "'";
  append_escaped(out, b, '\'');
  out += '\'';
  return out;
}

std::string debug_quoted_string(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) append_escaped(out, next_code_point(text, pos), '"');
  out += '"';
  return out;
}

std::string float_numeral(double value) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc{}) return "NaN";
  std::string out(buf, end);
  // A point is added only when the text has a digit and no point. So 1000 becomes 1000.0, while
  // nan or inf stays as written.
  if (out.find('.') == std::string::npos && out.find_first_of("0123456789") != std::string::npos) out += ".0";
  return out;
}

}  // namespace corvane
