/*
 * Tests legacy transaction signing through the fixture's signer_sign_transaction command, and
 * calls build_legacy_transaction and strip_hex_prefixes directly. The end-to-end test matches the
 * raw signed transaction of the EIP-155 example, then shows that extra lowercase 0x prefixes, a
 * plus sign, leading zeros and unknown keys give the same bytes. Table tests pin the exact error
 * text of each field check and the order of checks: lock first, then to, gasPrice, value and data.
 */
#include <gtest/gtest.h>

#include "common/decimal.hpp"
#include "lib/dispatch_fixture.hpp"
#include "lib/transaction.hpp"

namespace corvane::lib {
namespace {

using SignTransaction = corvane::testing::DispatchTest;

const std::string kTo = "0x3535353535353535353535353535353535353535";
const std::string kMixedTo = "0x52908400098527886E0F7030069857D2E4169EE7";
// The largest value gasPrice and value accept; one more overflows.
const std::string kMax128 = "340282366920938463463374607431768211455";
const std::string kMax128Plus1 = "340282366920938463463374607431768211456";

// EIP-155's example transaction, signed with key 0x46..46.
nlohmann::json eip155_args() {
  return {{"nonce", 9},  {"gasPrice", "20000000000"}, {"gasLimit", 21000}, {"to", kTo},
          {"value", "1000000000000000000"}, {"data", ""}, {"chainId", 1}};
}

const std::string kEip155Raw =
    "0xf86c098504a817c800825208943535353535353535353535353535353535353535880de0b6b3a76400008025a028ef61340bd939bc2195"
    "fe537567866003e1a15d3c71ff63e1590620aa636276a067cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d83";

TEST_F(SignTransaction, Eip155ExampleEndToEnd) {
  unlock_key46();
  // ok returns the JSON text of the result, so the hex string is compared inside quotes.
  EXPECT_EQ(ok("signer_sign_transaction", eip155_args()), "\"" + kEip155Raw + "\"");
  auto args = eip155_args();
  // Repeated lowercase prefixes are stripped, a plus sign and leading zeros parse to the same
  // number, and 0x0x as data is empty. These inputs encode the same record as the plain arguments.
  args["to"] = "0x0x" + kTo.substr(2);
  args["gasPrice"] = "+00020000000000";
  args["data"] = "0x0x";
  args["extra"] = "ignored";
  EXPECT_EQ(ok("signer_sign_transaction", args), "\"" + kEip155Raw + "\"") << "same record, same signature";
}

TEST_F(SignTransaction, LockedWalletWinsOverEveryOtherCheck) {
  // Every field is invalid here, yet the lock is reported.
  nlohmann::json args = {{"nonce", 0},  {"gasPrice", "x"}, {"gasLimit", 0}, {"to", "zz"},
                         {"value", ""}, {"data", "0"},     {"chainId", 0}};
  EXPECT_EQ(err("signer_sign_transaction", args), "wallet is locked");
  EXPECT_EQ(err("signer_sign_transaction", eip155_args()), "wallet is locked");
}

// Each case overwrites one field of otherwise valid arguments.
struct CheckCase {
  const char* field;
  std::string text;
  std::string error;  // empty: accepted
};

TEST_F(SignTransaction, EveryCheckTextInOrder) {
  unlock_key46();
  const std::string forty(40, 'a');
  const CheckCase cases[] = {
      // to
      {"to", kMixedTo, ""},
      {"to", kMixedTo.substr(2), ""},
      {"to", "0x0x" + kMixedTo.substr(2), ""},
      {"to", "0X" + forty, "Invalid character 'X' at position 1"},
      {"to", "", "to must be a 20-byte address"},
      {"to", "0x", "to must be a 20-byte address"},
      {"to", "0x" + std::string(41, 'a'), "Odd number of digits"},
      {"to", "0x" + std::string(42, 'a'), "to must be a 20-byte address"},
      {"to", "0x" + std::string(38, 'a'), "to must be a 20-byte address"},
      {"to", "0x" + std::string(39, 'a') + "g", "Invalid character 'g' at position 39"},
      {"to", "0x" + std::string(38, 'a') + "gg" + "aa", "Invalid character 'g' at position 38"},
      {"to", " " + kTo.substr(2) + " ", "Invalid character ' ' at position 0"},
      {"to", kTo + "  ", "Invalid character ' ' at position 40"},  // the digits are read before the length counts
      {"to", kTo.substr(0, 40) + "é", "Invalid character 'Ã' at position 38"},
      {"to", kTo.substr(0, 40) + "\"'", "Invalid character '\"' at position 38"},
      {"to", kTo.substr(0, 40) + "a'", "Invalid character '\\'' at position 39"},
      {"to", kTo.substr(0, 40) + "\\a", "Invalid character '\\\\' at position 38"},
      {"to", kTo.substr(0, 40) + "\na", "Invalid character '\\n' at position 38"},
      // gasPrice
      {"gasPrice", "0", ""},
      {"gasPrice", "+1", ""},
      {"gasPrice", kMax128, ""},
      {"gasPrice", kMax128Plus1, "number too large to fit in target type"},
      {"gasPrice", "", "cannot parse integer from empty string"},
      {"gasPrice", "+", "invalid digit found in string"},
      {"gasPrice", "-", "invalid digit found in string"},
      {"gasPrice", "-1", "invalid digit found in string"},
      {"gasPrice", "0x10", "invalid digit found in string"},
      {"gasPrice", " 1", "invalid digit found in string"},
      {"gasPrice", "1.0", "invalid digit found in string"},
      // value
      {"value", "0", ""},
      {"value", "00" + kMax128, ""},
      {"value", kMax128Plus1, "number too large to fit in target type"},
      {"value", "", "cannot parse integer from empty string"},
      {"value", "1 ", "invalid digit found in string"},
      {"value", "1e18", "invalid digit found in string"},
      // data
      {"data", "", ""},
      {"data", "0x", ""},
      {"data", "0x0x", ""},
      {"data", "0xa9059cbb", ""},
      {"data", "A9059CBB", ""},
      {"data", "0xabc", "Odd number of digits"},
      {"data", "0x0xabc", "Odd number of digits"},
      {"data", "0Xab", "Invalid character 'X' at position 1"},
      {"data", "0xzz", "Invalid character 'z' at position 0"},
      {"data", " 0x", "Odd number of digits"},
      {"data", " 0xa", "Invalid character ' ' at position 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.text);
    auto args = eip155_args();
    args[c.field] = c.text;
    if (c.error.empty()) {
      const std::string raw = ok("signer_sign_transaction", args);
      // A success is checked only by the quoted result beginning with 0x.
      EXPECT_EQ(raw.rfind("\"0x", 0), 0u);
    } else {
      EXPECT_EQ(err("signer_sign_transaction", args), c.error);
    }
  }
}

TEST_F(SignTransaction, FirstFailingCheckDecides) {
  unlock_key46();
  nlohmann::json args = {{"nonce", 0},  {"gasPrice", "x"}, {"gasLimit", 0}, {"to", "0x12"},
                         {"value", ""}, {"data", "0"},     {"chainId", 0}};
  // The trace runs: to has one byte, then gasPrice "x" is not a digit, then value is empty, then
  // data "0" has one digit.
  EXPECT_EQ(err("signer_sign_transaction", args), "to must be a 20-byte address");
  args["to"] = kTo;
  EXPECT_EQ(err("signer_sign_transaction", args), "invalid digit found in string") << "gasPrice before value";
  args["gasPrice"] = "1";
  EXPECT_EQ(err("signer_sign_transaction", args), "cannot parse integer from empty string") << "value before data";
  args["value"] = "1";
  EXPECT_EQ(err("signer_sign_transaction", args), "Odd number of digits");
}

TEST(BuildLegacyTransaction, FieldsAsDecoded) {
  // Prefixes, plus signs and leading zeros are removed while decoding. Mixed-case hex decodes
  // regardless of case, shown by the first and last bytes of to and by the trailing zero byte of
  // data.
  auto tx = build_legacy_transaction(18446744073709551615ULL, "+007", 21000, "0x0x" + kMixedTo.substr(2), kMax128,
                                     "0xA9059cbb00", 18446744073709551615ULL);
  ASSERT_TRUE(tx.has_value()) << tx.error();
  EXPECT_EQ(tx->nonce, 18446744073709551615ULL);
  EXPECT_TRUE(tx->gas_price == 7);
  EXPECT_EQ(tx->gas_limit, 21000u);
  EXPECT_EQ(tx->to[0], 0x52);
  EXPECT_EQ(tx->to[19], 0xe7);
  EXPECT_EQ(u128_to_decimal(tx->value), kMax128);
  EXPECT_EQ(tx->data, (std::vector<std::uint8_t>{0xa9, 0x05, 0x9c, 0xbb, 0x00}));
  EXPECT_EQ(tx->chain_id, 18446744073709551615ULL);
}

TEST(StripHexPrefixes, OnlyLowercaseRepeated) {
  // Only lowercase 0x is stripped, repeatedly and only at the start. 0X or 00x are left whole, and
  // 0x alone becomes empty.
  EXPECT_EQ(strip_hex_prefixes("0x0x0xab"), "ab");
  EXPECT_EQ(strip_hex_prefixes("0X0xab"), "0X0xab");
  EXPECT_EQ(strip_hex_prefixes("00xab"), "00xab");
  EXPECT_EQ(strip_hex_prefixes("0x"), "");
}

}  // namespace
}  // namespace corvane::lib
