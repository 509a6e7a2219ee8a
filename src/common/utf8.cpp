/*
 * Validates and walks UTF-8. lead_of gives each lead byte's width and the allowed range of its
 * second byte, and both find_utf8_error and decode_one check that range to reject overlong forms,
 * surrogates and code points above U+10FFFF. decode_one feeds next_code_point and the white-space
 * trimming, which decodes from the front and steps back over continuation bytes from the end. The
 * length counters look only at lead bytes and assume well-formed input.
 */
#include "common/utf8.hpp"

namespace corvane {
namespace {

bool continuation(std::uint8_t b) { return (b & 0xc0) == 0x80; }

// Width of the sequence that lead byte `b0` starts (0: no sequence starts with it) and the
// range allowed for its second byte.
struct Lead {
  std::size_t width = 0;
  // The range is narrowed for E0 (no overlong three-byte forms), ED (no surrogates), F0 (no
  // overlong four-byte forms) and F4 (nothing past U+10FFFF); bytes 80 to C1 and F5 to FF keep
  // width 0.
  std::uint8_t lo = 0x80, hi = 0xbf;
};

Lead lead_of(std::uint8_t b0) {
  Lead l;
  if (b0 < 0x80) {
    l.width = 1;
  } else if (b0 >= 0xc2 && b0 <= 0xdf) {
    l.width = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    l.width = 3;
    if (b0 == 0xe0) l.lo = 0xa0;
    if (b0 == 0xed) l.hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    l.width = 4;
    if (b0 == 0xf0) l.lo = 0x90;
    if (b0 == 0xf4) l.hi = 0x8f;
  }
  return l;
}

// Decodes one well-formed sequence at the start of `s`; returns its length, 0 when the
// bytes there are not a complete, well-formed sequence.
std::size_t decode_one(std::span<const std::uint8_t> s, char32_t& out) {
  if (s.empty()) return 0;
  const Lead l = lead_of(s[0]);
  if (l.width == 0 || s.size() < l.width) return 0;
  if (l.width == 1) {
    out = s[0];
    return 1;
  }
  if (s[1] < l.lo || s[1] > l.hi) return 0;
  for (std::size_t i = 2; i < l.width; ++i)
    if (!continuation(s[i])) return 0;
  // Keeps the lead byte's payload bits, then adds six bits for each continuation byte: C3 A9 gives
  // (0x03 << 6) | 0x29 = U+00E9.
  char32_t c = s[0] & (0x7f >> l.width);
  for (std::size_t i = 1; i < l.width; ++i) c = (c << 6) | (s[i] & 0x3f);
  out = c;
  return l.width;
}

}  // namespace

std::optional<Utf8Error> find_utf8_error(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const Lead l = lead_of(bytes[i]);
    if (l.width == 0) return Utf8Error{i, 1};
    // The second byte's range depends on the first; the rest are plain continuations.
    for (std::size_t k = 1; k < l.width; ++k) {
      // Running out of bytes is checked before each byte's value, so E2 28 reports one bad byte
      // while a lone E2 at the end reports an incomplete sequence.
      if (i + k >= n) return Utf8Error{i, std::nullopt};
      const std::uint8_t b = bytes[i + k];
      const bool ok = k == 1 ? (b >= l.lo && b <= l.hi) : continuation(b);
      // k counts the bytes accepted so far, so E2 82 28 yields error_len 2.
      if (!ok) return Utf8Error{i, k};
    }
    i += l.width;
  }
  return std::nullopt;
}

std::optional<Utf8Error> find_utf8_error(std::string_view text) {
  return find_utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string utf8_error_text(const Utf8Error& error) {
  if (error.error_len)
    return "invalid utf-8 sequence of " + std::to_string(*error.error_len) + " bytes from index " +
           std::to_string(error.valid_up_to);
  return "incomplete utf-8 byte sequence from index " + std::to_string(error.valid_up_to);
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  char32_t c = 0;
  const auto rest = std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + pos, text.size() - pos);
  const std::size_t len = decode_one(rest, c);
  if (len == 0) {  // not well-formed: take the byte alone
    // At the end of text this returns 0 and leaves pos unchanged, so a caller must loop only while
    // pos < size.
    c = rest.empty() ? 0 : rest[0];
    pos += rest.empty() ? 0 : 1;
    return c;
  }
  pos += len;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    // For example, U+20AC gives E0|2, 80|(0x82 & 0x3f) and 80|0x2c, which is E2 82 AC.
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char b : text)
    if (!continuation(b)) ++count;
  return count;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char b : text) {
    if (!continuation(b)) ++units;
    // U+1F600 (F0 9F 98 80) counts 1 for its lead byte and 1 more here, giving 2 units.
    if (b >= 0xf0) ++units;  // four-byte sequences become surrogate pairs
  }
  return units;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t len = decode_one(std::span(bytes + begin, text.size() - begin), c);
    if (len == 0 || !is_unicode_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence (at most four bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && continuation(bytes[start])) --start;
    char32_t c = 0;
    const std::size_t len = decode_one(std::span(bytes + start, end - start), c);
    // The decode must use every byte from start to end, so a stray continuation byte or a
    // truncated sequence stops the trim, as does any character that is not white space.
    if (len != end - start || !is_unicode_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace corvane
