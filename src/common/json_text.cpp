/*
 * Writes text as a quoted JSON string. Runs of bytes that need no escape are copied with one
 * append each, and the other bytes are escaped one at a time.
 */
#include "common/json_text.hpp"

namespace corvane {

void json_append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes 0x80 and above pass through, so UTF-8 text is copied as it is.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the pending run before the escape: for a"b, the run a is appended before the quote's
    // escape, and b is added by the final append.
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0f]);
    }
  }
  out.append(text, run, text.size() - run);
  out.push_back('"');
}

std::string json_string(std::string_view text) {
  std::string out;
  json_append_string(out, text);
  return out;
}

}  // namespace corvane
