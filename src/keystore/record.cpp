#include "keystore/record.hpp"

#include "common/json_text.hpp"

namespace corvane::keystore {

std::string serialize_keystore(const Keystore& r) {
  std::string out;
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

Result<Keystore> parse_keystore(std::string_view text) {
  Keystore record;
  std::string error;
  if (!read_keystore_text(text, record, error)) return std::unexpected(std::move(error));
  return record;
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

Result<std::vector<std::string>> parse_string_list(std::string_view text) {
  std::vector<std::string> names;
  std::string error;
  if (!read_string_list_text(text, names, error)) return std::unexpected(std::move(error));
  return names;
}

}  // namespace corvane::keystore
