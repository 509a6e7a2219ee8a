// libFuzzer target for the stored-text readers: every input gives a record or an error text
// with its position, never a crash or a hang, and what is read writes back to a text that
// reads to the same value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "keystore/record_text.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool is_error_text(const std::string& e) { return !e.empty() && e.find(" at line ") != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace corvane::keystore;

  Keystore record;
  std::string error;
  if (read_keystore_text(text, record, error)) {
    Keystore again;
    std::string again_error;
    require(read_keystore_text(serialize_keystore(record), again, again_error));
    require(again == record);
  } else {
    require(is_error_text(error));
  }

  std::vector<std::string> names;
  error.clear();
  if (read_string_list_text(text, names, error)) {
    std::vector<std::string> again;
    std::string again_error;
    require(read_string_list_text(serialize_string_list(names), again, again_error));
    require(again == names);
  } else {
    require(is_error_text(error));
  }
  return 0;
}
