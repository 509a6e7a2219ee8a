/*
 * Parses JSON at the byte level: white space, strings with escapes and UTF-8 checks, literals,
 * numbers typed as unsigned, signed or floating, and skipping of whole nested values. All methods
 * share one position and one stored error. Each read advances the position; on refusal it records
 * only the first error and returns false (or -1 from next_item), so callers stop. Callers walk
 * arrays and objects themselves, calling next_item between items, and skip_value runs the same
 * loop recursively over values nobody wants.
 */
#include "keystore/json_reader.hpp"

#include <charconv>
#include <cstdio>

#include "common/debug_text.hpp"
#include "common/utf8.hpp"

namespace corvane::keystore::json {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Gives the value of one hex digit in either case, or -1 for any other byte, which read_hex4 then
// refuses.
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string describe(const Scalar& value) {
  switch (value.kind) {
    case Scalar::Kind::null: return "null";
    case Scalar::Kind::boolean: return std::string("boolean `") + (value.boolean ? "true" : "false") + "`";
    case Scalar::Kind::unsigned_integer: return "integer `" + std::to_string(value.unsigned_value) + "`";
    case Scalar::Kind::signed_integer: return "integer `" + std::to_string(value.signed_value) + "`";
    case Scalar::Kind::floating: return "floating point `" + float_numeral(value.floating) + "`";
    case Scalar::Kind::string: return "string " + debug_quoted_string(value.text);
  }
  return "value";
}

void Reader::skip_white_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

bool Reader::fail_at_next(std::string message) {
  // Only the first refusal is kept, so a later failure in an outer caller cannot hide the real
  // cause. The offset is one past the offending byte, which error_text turns into a 1-based
  // column.
  if (!error_) error_ = Error{std::move(message), pos_ < text_.size() ? pos_ + 1 : text_.size()};
  return false;
}

bool Reader::fail_here(std::string message) {
  if (!error_) error_ = Error{std::move(message), pos_};
  return false;
}

std::string Reader::error_text() const {
  if (!error_) return {};
  const std::size_t p = error_->offset;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < p; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return error_->message + " at line " + std::to_string(line) + " column " + std::to_string(p - line_start);
}

bool Reader::read_hex4(std::uint32_t& unit) {
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return fail_at_next("EOF while parsing a string");
    const int h = hex_value(peek());
    if (h < 0) return fail_at_next("invalid escape");
    // Four hex digits build one 16-bit unit, high digit first: "00e9" gives 0xe9.
    unit = (unit << 4) | static_cast<std::uint32_t>(h);
    ++pos_;
  }
  return true;
}

bool Reader::read_string(std::string* out) {
  ++pos_;  // the opening quote
  for (;;) {
    // Copy a run of plain bytes at once.
    const std::size_t run = pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      // The run stops at any byte that needs its own handling below. Non-ASCII bytes stop it too,
      // so each multi-byte character is checked.
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    if (out) out->append(text_.substr(run, pos_ - run));
    if (at_end()) return fail_at_next("EOF while parsing a string");
    const int c = peek();
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c < 0x20) return fail_at_next("control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      // One multi-byte character; its first four bytes at most decide whether it is well-formed.
      const std::string_view rest = text_.substr(pos_);
      const auto bad = find_utf8_error(rest.substr(0, std::min<std::size_t>(rest.size(), 4)));
      // Only a fault in the very first character is refused here (valid_up_to 0). The bytes after
      // it are checked on a later pass of the loop.
      if (bad && bad->valid_up_to == 0) return fail_at_next("invalid unicode code point");
      std::size_t len = 0;
      next_code_point(rest, len);
      if (out) out->append(rest.substr(0, len));
      pos_ += len;
      continue;
    }
    // A backslash escape.
    ++pos_;
    if (at_end()) return fail_at_next("EOF while parsing a string");
    const int e = peek();
    ++pos_;
    char simple = 0;
    switch (e) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': break;
      default: return fail_here("invalid escape");
    }
    if (simple) {
      if (out) out->push_back(simple);
      continue;
    }
    std::uint32_t unit = 0;
    if (!read_hex4(unit)) return false;
    // A trailing surrogate is valid only right after a leading one, so alone it is refused.
    if (unit >= 0xdc00 && unit <= 0xdfff) return fail_here("lone trailing surrogate in hex escape");
    if (unit >= 0xd800 && unit <= 0xdbff) {
      // peek() returns -1 at the end, so a text that ends right after the leading unit is refused
      // by this same test.
      if (peek() != '\\') return fail_at_next("lone leading surrogate in hex escape");
      ++pos_;
      if (peek() != 'u') return fail_at_next("lone leading surrogate in hex escape");
      ++pos_;
      std::uint32_t low = 0;
      if (!read_hex4(low)) return false;
      if (low < 0xdc00 || low > 0xdfff) return fail_here("lone leading surrogate in hex escape");
      unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
    }
    if (out) append_utf8(*out, unit);
  }
}

// Checks the rest of null, true or false byte by byte: "nul" at the end reports EOF, and "nulx"
// reports expected ident.
bool Reader::read_literal(std::string_view word) {
  for (char expected : word) {
    if (at_end()) return fail_at_next("EOF while parsing a value");
    if (text_[pos_] != expected) return fail_at_next("expected ident");
    ++pos_;
  }
  return true;
}

bool Reader::read_number(Scalar& out) {
  const std::size_t start = pos_;
  const bool negative = peek() == '-';
  if (negative) ++pos_;
  const std::size_t int_start = pos_;
  // A leading zero must stand alone, so "01" is refused while "0", "0.5" and "0e1" pass.
  if (peek() == '0') {
    ++pos_;
    if (is_digit(peek())) return fail_at_next("invalid number");
  } else if (is_digit(peek())) {
    while (is_digit(peek())) ++pos_;
  } else {
    return fail_at_next("invalid number");
  }
  const std::size_t int_end = pos_;
  bool integral = true;
  std::size_t frac_start = pos_, frac_end = pos_;
  if (peek() == '.') {
    integral = false;
    ++pos_;
    if (!is_digit(peek())) return fail_at_next("invalid number");
    frac_start = pos_;
    while (is_digit(peek())) ++pos_;
    frac_end = pos_;
  }
  long long exponent = 0;
  if (peek() == 'e' || peek() == 'E') {
    integral = false;
    ++pos_;
    bool exp_negative = false;
    if (peek() == '+' || peek() == '-') {
      exp_negative = peek() == '-';
      ++pos_;
    }
    if (!is_digit(peek())) return fail_at_next("invalid number");
    while (is_digit(peek())) {
      // The exponent stops growing once it reaches 10^9, though its digits are still consumed. A
      // huge exponent therefore cannot overflow, yet it still counts as far beyond any double's
      // range.
      if (exponent < 1000000000) exponent = exponent * 10 + (peek() - '0');
      ++pos_;
    }
    if (exp_negative) exponent = -exponent;
  }
  const std::string_view digits = text_.substr(int_start, int_end - int_start);
  if (integral) {
    std::uint64_t magnitude = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc() && p == digits.data() + digits.size()) {
      if (!negative) {
        out.kind = Scalar::Kind::unsigned_integer;
        out.unsigned_value = magnitude;
        return true;
      }
      // "-0" is left to the floating path so that its sign survives as -0.0. 2^63 is the one
      // magnitude whose negation does not fit int64_t, so it maps straight to INT64_MIN.
      if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
        out.kind = Scalar::Kind::signed_integer;
        out.signed_value = magnitude == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
        return true;
      }
    }
  }
  // Everything else is a floating-point number: a fraction or exponent, minus zero, or an
  // integer outside the 64-bit ranges.
  const std::string_view numeral = text_.substr(start, pos_ - start);
  double value = 0;
  auto [p, ec] = std::from_chars(numeral.data(), numeral.data() + numeral.size(), value);
  // from_chars reports out of range for both overflow and underflow, so the numeral's decimal
  // magnitude is added to the exponent to tell them apart. "1e400" gives 1 + 400 > 0 and is
  // refused; "1e-400" gives 1 - 400 and becomes a zero that keeps its sign.
  if (ec == std::errc::result_out_of_range) {
    // Decimal magnitude of the numeral: where its first significant digit stands.
    long long magnitude = 0;
    std::size_t first = digits.find_first_not_of('0');
    if (first != std::string_view::npos) {
      magnitude = static_cast<long long>(digits.size() - first);
    } else {
      // With no significant integer digit, the magnitude comes from the fraction's leading zeros:
      // "0.001e-400" gives -2, plus -400. A numeral that is all zeros always counts as underflow.
      const std::string_view frac = text_.substr(frac_start, frac_end - frac_start);
      const std::size_t nz = frac.find_first_not_of('0');
      magnitude = nz == std::string_view::npos ? -1000000000LL : -static_cast<long long>(nz);
    }
    if (magnitude + exponent > 0) return fail_here("number out of range");
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    return fail_here("invalid number");
  }
  out.kind = Scalar::Kind::floating;
  out.floating = value;
  return true;
}

bool Reader::read_scalar(Scalar& out) {
  // The reset keeps fields of an earlier value from leaking into this one. The kind is set before
  // the literal is read because the first byte alone decides it.
  out = Scalar{};
  const int c = peek();
  switch (c) {
    case -1: return fail_at_next("EOF while parsing a value");
    case '"':
      out.kind = Scalar::Kind::string;
      return read_string(&out.text);
    case 'n':
      out.kind = Scalar::Kind::null;
      return read_literal("null");
    case 't':
      out.kind = Scalar::Kind::boolean;
      out.boolean = true;
      return read_literal("true");
    case 'f':
      out.kind = Scalar::Kind::boolean;
      return read_literal("false");
    default:
      if (c == '-' || is_digit(c)) return read_number(out);
      return fail_at_next("expected value");
  }
}

bool Reader::skip_value(int depth) {
  skip_white_space();
  const int c = peek();
  if (c != '[' && c != '{') {
    if (c == '"') return read_string(nullptr);
    Scalar ignored;
    return read_scalar(ignored);
  }
  // Depth is checked only when a container opens. Starting from 0, containers at depths 0 through
  // 127 open, and one more is refused.
  if (depth >= kMaxDepth) return fail_at_next("recursion limit exceeded");
  const bool list = c == '[';
  const char close = list ? ']' : '}';
  ++pos_;
  bool first = true;
  for (;;) {
    const int more = next_item(first, close);
    if (more < 0) return false;
    if (more == 0) {
      ++pos_;
      return true;
    }
    if (!list) {
      if (peek() != '"') return fail_at_next("key must be a string");
      if (!read_string(nullptr)) return false;
      skip_white_space();
      if (peek() != ':') return fail_at_next(at_end() ? "EOF while parsing an object" : "expected `:`");
      ++pos_;
    }
    if (!skip_value(depth + 1)) return false;
  }
}

int Reader::next_item(bool& first, char close) {
  const bool list = close == ']';
  skip_white_space();
  int c = peek();
  if (c == close) return 0;
  if (c == ',' && !first) {
    ++pos_;
    skip_white_space();
    c = peek();
    // After a comma another item is required, so "[1,]" is refused as a trailing comma.
    if (c == close) return fail_at_next("trailing comma"), -1;
    if (c == -1) return fail_at_next("EOF while parsing a value"), -1;
  } else if (c == -1) {
    return fail_at_next(list ? "EOF while parsing a list" : "EOF while parsing an object"), -1;
  } else if (!first) {
    return fail_at_next(list ? "expected `,` or `]`" : "expected `,` or `}`"), -1;
  }
  // Any byte other than a comma or the close reaches here with first set and starts the first
  // item. A leading comma also lands here, and the caller then refuses it as a value or a key.
  first = false;
  return 1;
}

}  // namespace corvane::keystore::json
