/*
 * Writes the sealed key record and the account index as compact JSON, and reads them back strictly
 * through a json::Reader, reporting each refusal with the reader's positioned text. A record is
 * read either as an object or as an array of exactly six values in stored order. In the object
 * form keys may come in any order, unknown keys are skipped, each known key may appear only once
 * and all six are required. Readers fill a local value and copy it to the caller's output only on
 * success, so a refused text leaves the output untouched.
 */
#include "keystore/record_text.hpp"

#include <array>

#include "common/json_text.hpp"

#include "keystore/json_reader.hpp"

namespace corvane::keystore {
namespace {

using json::Reader;
using json::Scalar;

// Object keys and array positions share this order; read_field's index refers to it.
constexpr std::array<std::string_view, 6> kFields = {"v", "salt", "nonce", "ct", "kind", "address"};
constexpr std::string_view kU8Expecting = "an integer from 0 to 255";
constexpr std::string_view kStringExpecting = "a string";

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

// A value that is not of the expected kind: read a scalar over and refuse it after its end;
// refuse an array or an object before it.
bool refuse_value(Reader& r, std::string_view expected) {
  const int c = r.peek();
  if (c == '[') return r.fail_here(invalid_type(json::kSequence, expected));
  if (c == '{') return r.fail_here(invalid_type(json::kMap, expected));
  Scalar found;
  if (!r.read_scalar(found)) return false;
  return r.fail_here(invalid_type(json::describe(found), expected));
}

bool read_text_value(Reader& r, std::string& out) {
  r.skip_white_space();
  if (r.peek() == '"') return r.read_string(&out);
  if (r.at_end()) return r.fail_at_next("EOF while parsing a value");
  return refuse_value(r, kStringExpecting);
}

// Only an unsigned integer from 0 to 255 is accepted. A float is reported as an invalid type,
// while 256 or -1 are numbers with a wrong value and get invalid value instead. A first character
// other than a sign or digit, such as a quote, is refused as a type.
bool read_version(Reader& r, std::uint8_t& out) {
  r.skip_white_space();
  const int c = r.peek();
  if (c != '-' && !(c >= '0' && c <= '9')) {
    if (c == -1) return r.fail_at_next("EOF while parsing a value");
    return refuse_value(r, kU8Expecting);
  }
  Scalar n;
  if (!r.read_scalar(n)) return false;
  if (n.kind == Scalar::Kind::unsigned_integer && n.unsigned_value <= 255) {
    out = static_cast<std::uint8_t>(n.unsigned_value);
    return true;
  }
  if (n.kind == Scalar::Kind::floating) return r.fail_here(invalid_type(json::describe(n), kU8Expecting));
  return r.fail_here("invalid value: " + json::describe(n) + ", expected " + std::string(kU8Expecting));
}

bool read_field(Reader& r, std::size_t index, Keystore& out) {
  switch (index) {
    case 0: return read_version(r, out.v);
    case 1: return read_text_value(r, out.salt);
    case 2: return read_text_value(r, out.nonce);
    case 3: return read_text_value(r, out.ct);
    case 4: return read_text_value(r, out.kind);
    // Index 5 and any higher index read the address.
    default: return read_text_value(r, out.address);
  }
}

bool read_object_form(Reader& r, Keystore& out) {
  r.advance();  // '{'
  std::array<bool, 6> seen{};
  bool first = true;
  for (;;) {
    // As used here, next_item answers below zero on a reader error, zero when the closing brace is
    // next, and above zero when another member follows.
    const int more = r.next_item(first, '}');
    if (more < 0) return false;
    if (more == 0) break;
    if (r.peek() != '"') return r.fail_at_next("key must be a string");
    std::string key;
    if (!r.read_string(&key)) return false;
    // kFields.size() marks an unknown key, whose value is skipped rather than stored.
    std::size_t field = kFields.size();
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (key == kFields[i]) field = i;
    r.skip_white_space();
    // Only known keys are checked for duplicates, and this happens before the colon, so the error
    // points just after the repeated key; repeated unknown keys pass.
    if (field < kFields.size() && seen[field]) return r.fail_here("duplicate field `" + key + "`");
    if (r.peek() != ':') return r.fail_at_next(r.at_end() ? "EOF while parsing an object" : "expected `:`");
    r.advance();
    if (field == kFields.size()) {
      if (!r.skip_value(1)) return false;
      continue;
    }
    if (!read_field(r, field, out)) return false;
    seen[field] = true;
  }
  r.advance();  // '}'
  // Checked after the closing brace, naming the first missing field in stored order: an object
  // lacking nonce and ct reports missing field `nonce`.
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (!seen[i]) return r.fail_here("missing field `" + std::string(kFields[i]) + "`");
  return true;
}

bool read_array_form(Reader& r, Keystore& out) {
  r.advance();  // '['
  bool first = true;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const int more = r.next_item(first, ']');
    if (more < 0) return false;
    // With fewer than six values the reader moves past ] so the error lands after it; [2,"a","b"]
    // gives invalid length 3, expected struct Keystore with 6 elements.
    if (more == 0) {
      r.advance();
      return r.fail_here("invalid length " + std::to_string(i) + ", expected " + std::string(kKeystoreExpecting) +
                         " with 6 elements");
    }
    if (!read_field(r, i, out)) return false;
  }
  r.skip_white_space();
  const int c = r.peek();
  if (c == ']') {
    r.advance();
    return true;
  }
  if (c == -1) return r.fail_at_next("EOF while parsing a list");
  // A comma after the sixth value is a trailing comma if ] follows, otherwise trailing characters.
  if (c == ',') {
    r.advance();
    r.skip_white_space();
    return r.fail_at_next(r.peek() == ']' ? "trailing comma" : "trailing characters");
  }
  return r.fail_at_next("trailing characters");
}

// Only white space may follow the top-level value.
bool finish(Reader& r) {
  r.skip_white_space();
  if (!r.at_end()) return r.fail_at_next("trailing characters");
  return true;
}

}  // namespace

std::string serialize_keystore(const Keystore& r) {
  std::string out;
  // The fixed part (keys, punctuation, quotes and up to three digits of v) is 61 bytes, so 64
  // covers it when no field needs escaping.
  out.reserve(64 + r.salt.size() + r.nonce.size() + r.ct.size() + r.kind.size() + r.address.size());
  out += "{\"v\":";
  out += std::to_string(r.v);
  out += ",\"salt\":";
  json_append_string(out, r.salt);
  out += ",\"nonce\":";
  json_append_string(out, r.nonce);
  out += ",\"ct\":";
  json_append_string(out, r.ct);
  out += ",\"kind\":";
  json_append_string(out, r.kind);
  out += ",\"address\":";
  json_append_string(out, r.address);
  out += "}";
  return out;
}

std::string serialize_string_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ",";
    json_append_string(out, names[i]);
  }
  out += "]";
  return out;
}

bool read_keystore_text(std::string_view text, Keystore& out, std::string& error) {
  Reader r(text);
  Keystore record;
  r.skip_white_space();
  bool ok = false;
  // The first non-space character picks the form; anything else is refused as a type.
  switch (r.peek()) {
    case -1: ok = r.fail_at_next("EOF while parsing a value"); break;
    case '{': ok = read_object_form(r, record) && finish(r); break;
    case '[': ok = read_array_form(r, record) && finish(r); break;
    default: ok = refuse_value(r, kKeystoreExpecting);
  }
  if (!ok) {
    error = r.error_text();
    return false;
  }
  out = std::move(record);
  return true;
}

bool read_string_list_text(std::string_view text, std::vector<std::string>& out, std::string& error) {
  Reader r(text);
  std::vector<std::string> list;
  r.skip_white_space();
  bool ok = true;
  if (r.peek() == -1) {
    ok = r.fail_at_next("EOF while parsing a value");
  } else if (r.peek() != '[') {
    ok = refuse_value(r, "a sequence");
  } else {
    r.advance();
    bool first = true;
    for (;;) {
      const int more = r.next_item(first, ']');
      if (more < 0) {
        ok = false;
        break;
      }
      if (more == 0) {
        r.advance();
        ok = finish(r);
        break;
      }
      std::string name;
      // Every element must be a string; an empty array is accepted and yields an empty list.
      if (!read_text_value(r, name)) {
        ok = false;
        break;
      }
      list.push_back(std::move(name));
    }
  }
  if (!ok) {
    error = r.error_text();
    return false;
  }
  out = std::move(list);
  return true;
}

}  // namespace corvane::keystore
