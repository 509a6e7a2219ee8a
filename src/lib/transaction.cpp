/*
 * Turns the page's text arguments into a legacy transaction and signs it with the unlocked key.
 * Each check returns its error text at once, so the first failing argument decides the message.
 * The key is checked before any argument.
 */
#include "lib/transaction.hpp"

#include <utility>

#include "common/decimal.hpp"
#include "common/hex.hpp"
#include "keystore/keystore.hpp"

namespace corvane::lib {

std::string_view strip_hex_prefixes(std::string_view text) {
  while (text.starts_with("0x")) text.remove_prefix(2);
  return text;
}

std::expected<signer::LegacyTransaction, std::string> build_legacy_transaction(
    std::uint64_t nonce, std::string_view gas_price, std::uint64_t gas_limit, std::string_view to,
    std::string_view value, std::string_view data, std::uint64_t chain_id) {
  signer::LegacyTransaction tx;
  tx.nonce = nonce;
  tx.gas_limit = gas_limit;
  tx.chain_id = chain_id;

  const std::string_view to_hex = strip_hex_prefixes(to);
  // An odd digit count fails before any digit is read: "0xabc" reports kOddNumberOfDigits.
  if (to_hex.size() % 2 != 0) return std::unexpected(std::string(kOddNumberOfDigits));
  // Any other length than twice tx.to's size is refused. "0xzz" reports hex_decode's bad-digit
  // error, while "0xabcd" reports kToNot20Bytes.
  if (to_hex.size() != 2 * tx.to.size()) {
    // Any other length fails the same way once it decodes; a bad digit is reported first.
    auto decoded = hex_decode(to_hex);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return std::unexpected(std::string(kToNot20Bytes));
  }
  if (auto r = hex_decode_into(to_hex, tx.to); !r) return std::unexpected(std::move(r.error()));

  auto price = parse_u128_decimal(gas_price);
  if (!price) return std::unexpected(std::move(price.error()));
  tx.gas_price = *price;

  auto amount = parse_u128_decimal(value);
  if (!amount) return std::unexpected(std::move(amount.error()));
  tx.value = *amount;

  // The data may carry prefixes too; its decoded bytes become the call data.
  auto call_data = hex_decode(strip_hex_prefixes(data));
  if (!call_data) return std::unexpected(std::move(call_data.error()));
  tx.data = std::move(*call_data);
  return tx;
}

std::expected<std::string, std::string> sign_transaction_request(std::uint64_t nonce, std::string_view gas_price,
                                                                 std::uint64_t gas_limit, std::string_view to,
                                                                 std::string_view value, std::string_view data,
                                                                 std::uint64_t chain_id) {
  auto key = keystore::require_unlocked_key();
  if (!key) return std::unexpected(std::move(key.error()));
  auto tx = build_legacy_transaction(nonce, gas_price, gas_limit, to, value, data, chain_id);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // Signs through a read-only view of the key.
  return signer::sign_transaction(std::as_const(*key).span(), *tx);
}

}  // namespace corvane::lib
