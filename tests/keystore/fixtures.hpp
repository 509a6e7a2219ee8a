// Shared test data of the keystore tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace corvane::testing {

// "abandon" 23 times, then "art": the phrase of 32 zero bytes.
inline std::string zero_entropy_phrase() {
  std::string p;
  for (int i = 0; i < 23; ++i) p += "abandon ";
  return p + "art";
}
inline constexpr const char* kZeroEntropyAddress = "0xF278cF59F82eDcf871d630F28EcC8056f25C1cdb";

// A raw key and its address.
inline constexpr const char* kRawKeyHex = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
inline constexpr const char* kRawKeyAddress = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";

// Records written once and kept (tests/keystore/data), sealed under this password.
inline constexpr const char* kGoldenPassword = "golden record password";

inline std::string read_data_file(const std::string& name) {
  std::ifstream in(std::string(CORVANE_KEYSTORE_TEST_DATA) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace corvane::testing
