// Strict single-pass JSON reader for the keystore's stored texts (sealed records, the
// account index). It builds no document: callers read the values they expect and skip the
// rest. Every refusal is a message with a byte offset, shown as "{} at line {} column {}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::keystore::json {

inline constexpr int kMaxDepth = 128;

// A value other than an array or an object, as read.
struct Scalar {
  enum class Kind { null, boolean, unsigned_integer, signed_integer, floating, string };
  Kind kind = Kind::null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double floating = 0;
  std::string text;
};

// The wording that names a value found where it is not accepted: "null", "boolean `true`",
// "integer `42`", "floating point `2.0`", "string \"x\"", "sequence", "map".
std::string describe(const Scalar& value);
inline constexpr std::string_view kSequence = "sequence";
inline constexpr std::string_view kMap = "map";

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  void skip_white_space();
  bool at_end() const { return pos_ >= text_.size(); }
  // The next byte, or -1 at the end.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]); }
  void advance() { ++pos_; }
  std::size_t position() const { return pos_; }

  // Reads the string that starts at the current '"', escapes decoded. `out` may be null.
  bool read_string(std::string* out);
  // Reads null, true, false, a number or a string at the current byte.
  bool read_scalar(Scalar& out);
  // Before an array element or object member: white space, then a comma unless `first`.
  // Answers 1 when an item follows, 0 at `close` (left unread), -1 on refusal.
  int next_item(bool& first, char close);
  // Reads over any value (white space before it included), nesting counted from `depth`.
  bool skip_value(int depth);

  // Refusal at the byte not yet read: the offset just past it, or the end of the text.
  bool fail_at_next(std::string message);
  // Refusal of what has been read: the offset is the number of bytes read so far.
  bool fail_here(std::string message);

  bool failed() const { return error_.has_value(); }
  // "{message} at line {l} column {c}".
  std::string error_text() const;

 private:
  bool read_number(Scalar& out);
  bool read_literal(std::string_view word);
  bool read_hex4(std::uint32_t& unit);

  struct Error {
    std::string message;
    std::size_t offset;
  };
  std::string_view text_;
  std::size_t pos_ = 0;
  std::optional<Error> error_;
};

}  // namespace corvane::keystore::json
