/*
 * Opens an account's sealed record by name and password and turns its plaintext into either the
 * unlocked signing key or a text to reveal. Both commands share open_account and then branch on
 * the record's kind: kKindRaw holds key bytes, and every other kind is read as a UTF-8 phrase.
 * unlock_account finishes all of its checks before it touches the shared slot, so a failure leaves
 * any previously unlocked account in place.
 */
#include "common/hex.hpp"
#include "common/utf8.hpp"
#include "keystore/accounts.hpp"
#include "keystore/credentials.hpp"
#include "keystore/phrase.hpp"
#include "keystore/seal.hpp"
#include "keystore/slot.hpp"
#include "signer/signer.hpp"

namespace corvane::keystore {
namespace {

// Reads "account-<name>" and opens its record with the password.
Result<OpenedSecret> open_account(std::string_view name, std::string_view password) {
  auto record = read_credential(account_entry_name(name));
  if (!record) return std::unexpected(std::move(record.error()));
  // The credential read succeeded but found no entry under that name.
  if (!*record) return std::unexpected(std::string(kNoSuchAccount));
  return open_secret(**record, password);
}

}  // namespace

Result<std::string> unlock_account(std::string_view name, std::string_view password) {
  auto opened = open_account(name, password);
  if (!opened) return std::unexpected(std::move(opened.error()));
  SecretKey32 key;
  if (opened->kind == kKindRaw) {
    // A raw record must hold exactly 32 bytes; any other length is refused before the key is
    // filled.
    if (opened->plaintext.size() != 32) return std::unexpected(std::string(kStoredKeyLength));
    std::copy(opened->plaintext.span().begin(), opened->plaintext.span().end(), key.data());
  } else {
    // Any kind other than raw is taken as a phrase, and it must be valid UTF-8 before the key is
    // derived from it.
    if (auto bad = find_utf8_error(opened->plaintext.span())) return std::unexpected(utf8_error_text(*bad));
    auto derived = key_from_phrase(opened->plaintext.view());
    if (!derived) return std::unexpected(std::move(derived.error()));
    key = std::move(*derived);
  }
  opened->plaintext.clear();
  // The address is derived before the slot changes, so a key that yields no address leaves the
  // wallet as it was.
  auto address = signer::checksum_address(key.span());
  if (!address) return std::unexpected(std::move(address.error()));
  // Nothing fails from here on: the account is unlocked.
  retire_legacy_key(name, key.span());
  set_unlocked_account(name, std::move(key));
  return std::move(*address);
}

Result<RevealedSecret> reveal_account(std::string_view name, std::string_view password) {
  auto opened = open_account(name, password);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (opened->kind == kKindRaw) {
    static constexpr char kDigits[] = "0123456789abcdef";
    SecretBytes text;
    text.reserve(2 + opened->plaintext.size() * 2);
    text.append("0x");
    // Each byte becomes two lowercase digits, high nibble first: the bytes 0xAB 0x01 give
    // "0xab01".
    for (std::uint8_t b : opened->plaintext.span()) {
      text.push_back(static_cast<std::uint8_t>(kDigits[b >> 4]));
      text.push_back(static_cast<std::uint8_t>(kDigits[b & 0x0f]));
    }
    return RevealedSecret{"key", std::move(text)};
  }
  if (auto bad = find_utf8_error(opened->plaintext.span())) return std::unexpected(utf8_error_text(*bad));
  return RevealedSecret{"phrase", std::move(opened->plaintext)};
}

}  // namespace corvane::keystore
