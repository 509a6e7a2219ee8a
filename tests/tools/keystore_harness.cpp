// Keystore harness for cross-checks, one request per line on stdin, one answer per line:
//   entropy <64 hex digits>        -> <phrase>\t<address>
//   phrase <text>                  -> <address>, or "error: <text>"
//   seal <password hex> <secret hex> -> the record text of a raw-kind seal
#include <iostream>
#include <string>

#include "common/hex.hpp"
#include "keystore/phrase.hpp"
#include "keystore/seal.hpp"
#include "signer/signer.hpp"

using namespace corvane;

namespace {

std::string address_of(std::string_view phrase) {
  auto key = keystore::key_from_phrase(phrase);
  if (!key) return "error: " + key.error();
  auto address = signer::checksum_address(key->span());
  return address ? *address : "error: " + address.error();
}

std::string answer(const std::string& line) {
  const std::size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  if (verb == "entropy") {
    auto bytes = hex_decode(rest);
    if (!bytes || bytes->size() != 32) return "error: entropy must be 32 bytes of hex";
    const SecretBytes phrase = keystore::bip39_mnemonic_from_entropy(std::span<const std::uint8_t, 32>(bytes->data(), 32));
    return std::string(phrase.view()) + "\t" + address_of(phrase.view());
  }
  if (verb == "phrase") return address_of(rest);
  if (verb == "seal") {
    const std::size_t gap = rest.find(' ');
    auto password = hex_decode(rest.substr(0, gap));
    auto secret = hex_decode(gap == std::string::npos ? "" : rest.substr(gap + 1));
    if (!password || !secret) return "error: bad hex";
    auto record = keystore::seal_secret(
        *secret, std::string_view(reinterpret_cast<const char*>(password->data()), password->size()), "raw", "0x");
    return record ? *record : "error: " + record.error();
  }
  return "error: unknown request";
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) std::cout << answer(line) << '\n';
  return 0;
}
