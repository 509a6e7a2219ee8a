// Serves the signer over JSON lines, for cross-checks against other implementations.
//   {"op":"address","key":HEX}                         -> {"ok":ADDRESS}
//   {"op":"message","key":HEX,"message":TEXT}          -> {"ok":SIGNATURE}
//   {"op":"tx","key":HEX,"nonce":DEC,"gasPrice":DEC,"gasLimit":DEC,"to":HEX,"value":DEC,
//    "data":HEX,"chainId":DEC}                          -> {"ok":RAW}
// Numbers are decimal strings so that 64- and 128-bit values pass through any JSON writer.
// Any failure answers {"error":TEXT}; one answer line per request line.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <iostream>
#include <string>

#include "common/hex.hpp"
#include "common/secret.hpp"
#include "common/u128.hpp"
#include "signer/signer.hpp"

namespace {

using corvane::u128;
using Result = std::expected<std::string, std::string>;

// Reads one JSON request per stdin line, runs it through the signer and writes one JSON answer
// line for it. serve checks "op" and then a 32-byte hex key before looking at the op, so a bad key
// fails every op, even an unknown one. For "tx", every field is parsed first, and the first
// failure is reported in a fixed field order. parse_decimal and parse_hex use the same "missing"
// text for a field that is absent or not a string.
std::string_view strip_0x(std::string_view s) { return s.starts_with("0x") ? s.substr(2) : s; }

std::expected<u128, std::string> parse_decimal(const nlohmann::json& req, const char* field, u128 max) {
  if (!req.contains(field) || !req[field].is_string()) return std::unexpected(std::string(field) + " missing");
  const std::string text = req[field].get<std::string>();
  // An empty string is rejected rather than read as zero; leading zeros pass, and a sign or space
  // fails as not decimal.
  if (text.empty()) return std::unexpected(std::string(field) + " empty");
  u128 v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(std::string(field) + " not decimal");
    const auto d = static_cast<unsigned>(c - '0');
    // v*10+d stays within max exactly when v <= (max-d)/10 under integer division. With max 2^64-1
    // (…551615), v=1844674407370955161 and d=5 passes to …551615, but d=6 gives a bound of …160,
    // so it is rejected.
    if (v > (max - d) / 10) return std::unexpected(std::string(field) + " too large");
    v = v * 10 + d;
  }
  return v;
}

std::expected<std::vector<std::uint8_t>, std::string> parse_hex(const nlohmann::json& req, const char* field) {
  if (!req.contains(field) || !req[field].is_string()) return std::unexpected(std::string(field) + " missing");
  return corvane::hex_decode(strip_0x(req[field].get<std::string>()));
}

Result serve(const nlohmann::json& req) {
  if (!req.is_object() || !req.contains("op") || !req["op"].is_string()) return std::unexpected("op missing");
  const std::string op = req["op"].get<std::string>();

  corvane::SecretKey32 key;
  {
    if (!req.contains("key") || !req["key"].is_string()) return std::unexpected("key missing");
    const std::string_view hex = strip_0x(req["key"].get_ref<const std::string&>());
    // The length is counted in hex digits after an optional "0x", so 64 digits are 32 bytes; bad
    // digits are left to hex_decode_into.
    if (hex.size() != 64) return std::unexpected("key must be 32 bytes");
    if (auto ok = corvane::hex_decode_into(hex, key.span()); !ok) return std::unexpected(ok.error());
  }

  if (op == "address") return corvane::signer::checksum_address(key.span());
  if (op == "message") {
    if (!req.contains("message") || !req["message"].is_string()) return std::unexpected("message missing");
    const auto& text = req["message"].get_ref<const std::string&>();
    return corvane::signer::sign_message(
        key.span(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  if (op == "tx") {
    // Each field's bound is its width in tx, which is why the uint64 casts below cannot truncate.
    constexpr u128 kMax64 = ~std::uint64_t{0};
    constexpr u128 kMax128 = ~u128{0};
    corvane::signer::LegacyTransaction tx;
    const auto nonce = parse_decimal(req, "nonce", kMax64);
    const auto gas_price = parse_decimal(req, "gasPrice", kMax128);
    const auto gas_limit = parse_decimal(req, "gasLimit", kMax64);
    const auto value = parse_decimal(req, "value", kMax128);
    const auto chain_id = parse_decimal(req, "chainId", kMax64);
    auto to = parse_hex(req, "to");
    auto data = parse_hex(req, "data");
    // Errors come out in this order: nonce, gasPrice, gasLimit, value, chainId, then to, then
    // data.
    for (const auto* e : {&nonce, &gas_price, &gas_limit, &value, &chain_id}) {
      if (!*e) return std::unexpected(e->error());
    }
    if (!to) return std::unexpected(to.error());
    if (!data) return std::unexpected(data.error());
    // Any decoded length other than the size of tx.to is rejected, including an empty "to".
    if (to->size() != tx.to.size()) return std::unexpected("to must be a 20-byte address");
    tx.nonce = static_cast<std::uint64_t>(*nonce);
    tx.gas_price = *gas_price;
    tx.gas_limit = static_cast<std::uint64_t>(*gas_limit);
    std::copy(to->begin(), to->end(), tx.to.begin());
    tx.value = *value;
    tx.data = std::move(*data);
    tx.chain_id = static_cast<std::uint64_t>(*chain_id);
    return corvane::signer::sign_transaction(key.span(), tx);
  }
  return std::unexpected("unknown op " + op);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    // Blank lines get no answer line, so answers pair only with non-empty lines.
    if (line.empty()) continue;
    nlohmann::json answer;
    const auto req = nlohmann::json::parse(line, nullptr, false);
    const Result r = req.is_discarded() ? Result(std::unexpected("bad json")) : serve(req);
    if (r) {
      answer["ok"] = *r;
    } else {
      answer["error"] = r.error();
    }
    std::cout << answer.dump() << '\n';
  }
  std::cout.flush();
  return 0;
}
