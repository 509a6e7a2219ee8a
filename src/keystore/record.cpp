/*
 * Adapts the text readers' boolean-and-error-string results into Result values, passing the
 * positioned error text through unchanged.
 */
#include "keystore/record.hpp"

namespace corvane::keystore {

Result<Keystore> parse_keystore(std::string_view text) {
  Keystore record;
  std::string error;
  if (!read_keystore_text(text, record, error)) return std::unexpected(std::move(error));
  return record;
}

Result<std::vector<std::string>> parse_string_list(std::string_view text) {
  std::vector<std::string> names;
  std::string error;
  if (!read_string_list_text(text, names, error)) return std::unexpected(std::move(error));
  return names;
}

}  // namespace corvane::keystore
