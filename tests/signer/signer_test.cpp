/*
 * Tests the public signer API. checksum_address derives a mixed-case address from a secret,
 * sign_message signs bytes under the personal-message prefix, and sign_transaction returns a
 * signed legacy transaction as hex. Each output is checked independently of the signer: signatures
 * are recovered with libsecp256k1 through recover_address and compared with the expected address.
 * Signed transactions are parsed again by the strict RLP reader and matched item by item against a
 * preimage built separately. Keys that are zero or at least the group order must fail with the
 * same "signature error" text from every entry point.
 */
#include "signer/signer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "signer/address.hpp"
#include "signer/keccak.hpp"
#include "signer/rlp.hpp"
#include "signer_test_util.hpp"

namespace corvane::signer {
namespace {

using testing::bytes_of;
using testing::eip155_example;
using testing::hex_of;
using testing::repeat;
using testing::key_of;
using testing::pad32;
using testing::recover_address;
using testing::rlp_list_items;

// Kept as std::string so that substr and concatenation can build n - 1 and n + 1 by replacing n's
// last byte, 41, with 40 or 42.
const std::string kOrder(testing::kGroupOrderHex);
const std::string kHalfOrder(testing::kHalfOrderHex);
constexpr std::string_view kDocsKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr std::string_view kDocsAddress = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";

// Views the characters as bytes without copying, so the span is valid only while the viewed
// storage lives.
std::span<const std::uint8_t> text_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// hex_of emits lowercase, so lowercasing lets checksummed text be compared with plain hex, and
// lets a check prove that output is already lowercase.
std::string lowercase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A wrong length is reported, but whatever fits is still copied, so the test goes on with a partly
// filled Address.
Address address_bytes(std::string_view hex) {
  const auto bytes = bytes_of(hex);
  Address a{};
  EXPECT_EQ(bytes.size(), a.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), a.size()), a.begin());
  return a;
}

// The digest the personal-message signature covers, built independently of the signer.
Hash32 personal_digest(const std::string& prefix_and_message) { return keccak256(prefix_and_message); }

// Keys that every operation refuses with "signature error".
const std::string kBadKeys[] = {repeat("00", 32), kOrder, kOrder.substr(0, 62) + "42", repeat("ff", 32)};

// The input is lowercased first, so any mixed case in the output must come from
// checksum_address_text.
TEST(ChecksumAddress, Eip55TestList) {
  const std::string addresses[] = {
      "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
      "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
      "0x52908400098527886E0F7030069857D2E4169EE7", "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
      "0xde709f2102306220921060314715629080e2fb77", "0x27b1fdb04752bbc536007a920d24acb045561c26",
  };
  for (const auto& a : addresses) EXPECT_EQ(checksum_address_text(address_bytes(lowercase(a))), a);
}

// Digits have no case, so an address made only of digits comes back unchanged apart from the 0x
// prefix.
TEST(ChecksumAddress, DigitsOnlyAddressIsPlainHex) {
  EXPECT_EQ(checksum_address_text(address_bytes("1234567890123456789012345678901234567890")),
            "0x1234567890123456789012345678901234567890");
}

TEST(ChecksumAddress, KnownKeys) {
  const struct {
    std::string key;
    const char* address;
  } cases[] = {
      {repeat("00", 31) + "01", "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf"},
      {std::string(kDocsKey), "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23"},
      {repeat("46", 32), "0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F"},
  };
  for (const auto& c : cases) {
    const auto key = key_of(c.key);
    const auto text = checksum_address(key);
    ASSERT_TRUE(text.has_value()) << c.key;
    EXPECT_EQ(*text, c.address);
    // Comparing two calls catches a result that differs from run to run.
    EXPECT_EQ(checksum_address(key), text) << "not deterministic";
  }
}

// Rebuilds the address from its parts: signing_key_from_secret, then the uncompressed point with
// its leading format byte dropped, then address_of_point. The checksummed text, once lowercased,
// must match these 40 hex digits.
TEST(ChecksumAddress, ShapeOfTheText) {
  for (int i = 1; i <= 40; ++i) {
    const auto key = keccak256(std::to_string(i));  // far below n with overwhelming odds
    const auto text = checksum_address(key);
    ASSERT_TRUE(text.has_value());
    ASSERT_EQ(text->size(), 42u);
    EXPECT_EQ(text->substr(0, 2), "0x");
    const auto sk = signing_key_from_secret(key);
    ASSERT_TRUE(sk.has_value());
    const auto point = sk->public_uncompressed();
    const Address plain = address_of_point(std::span(point).subspan<1, 64>());
    EXPECT_EQ(lowercase(text->substr(2)), hex_of(plain));
    for (char c : text->substr(2)) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  }
}

// Compared against std::unexpected, so both a success and a different error message count as
// failures.
TEST(Signer, RefusesKeysOutOfRange) {
  LegacyTransaction tx;
  for (const auto& k : kBadKeys) {
    const auto key = key_of(k);
    EXPECT_EQ(checksum_address(key), std::unexpected(std::string("signature error"))) << k;
    EXPECT_EQ(sign_message(key, text_bytes("hello")), std::unexpected(std::string("signature error"))) << k;
    EXPECT_EQ(sign_transaction(key, tx), std::unexpected(std::string("signature error"))) << k;
  }
}

// n - 1 is the largest accepted key. The digest covers the prefix, the decimal length 4 and the
// text, and the last byte minus 27 is the recovery id.
TEST(Signer, RangeEdgeNMinusOneSigns) {
  const auto key = key_of(kOrder.substr(0, 62) + "40");
  const auto address = checksum_address(key);
  ASSERT_TRUE(address.has_value());
  const auto sig = sign_message(key, text_bytes("edge"));
  ASSERT_TRUE(sig.has_value());
  const auto raw = bytes_of(*sig);
  const auto r = std::span<const std::uint8_t, 32>(raw.data(), 32);
  const auto s = std::span<const std::uint8_t, 32>(raw.data() + 32, 32);
  EXPECT_EQ(recover_address(personal_digest("\x19" "Ethereum Signed Message:\n4edge"), r, s, raw[64] - 27), *address);
}

TEST(SignMessage, Eip191SomeData) {
  const auto sig = sign_message(key_of(kDocsKey), text_bytes("Some data"));
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(*sig,
            "0xb91467e570a6466aa9e9876cbcd013baba02900b8979d43fe208a4a4f339f5fd"
            "6007e74cd82e037b800186422fc2da167c747ef045e5d18a5f5d4300f8e1a0291c");
}

// length_digits is the length in bytes, not in characters: é is two UTF-8 bytes, so it gives "2".
// The nul case shows the message length is not cut at a zero byte.
TEST(SignMessage, PayloadsRecoverToTheSigner) {
  const std::string prefix = "\x19" "Ethereum Signed Message:\n";
  const struct {
    const char* name;
    std::string message;
    std::string length_digits;
  } cases[] = {
      {"empty", "", "0"},
      {"one two-byte character", "\xc3\xa9", "2"},
      {"hex-looking text is signed as text", "0x1234", "6"},
      {"1000 bytes", std::string(1000, 'm'), "1000"},
      {"four-byte characters", "\xf0\x9f\x94\x91\xf0\x9f\x94\x91", "8"},
      {"nul byte inside", std::string("a\0b", 3), "3"},
  };
  const auto key = key_of(kDocsKey);
  for (const auto& c : cases) {
    const auto sig = sign_message(key, text_bytes(c.message));
    ASSERT_TRUE(sig.has_value()) << c.name;
    // 132 characters = 2 for "0x" + 130 hex digits for the 65 bytes r, s, v.
    ASSERT_EQ(sig->size(), 132u) << c.name;
    EXPECT_EQ(sig->substr(0, 2), "0x");
    EXPECT_EQ(lowercase(*sig), *sig) << c.name;
    EXPECT_EQ(sign_message(key, text_bytes(c.message)), sig) << c.name << ": not deterministic";
    const auto raw = bytes_of(*sig);
    ASSERT_EQ(raw.size(), 65u);
    EXPECT_TRUE(raw[64] == 27 || raw[64] == 28) << c.name;
    // Characters 66 to 129 are s. Equal-length lowercase hex sorts like the numbers, so this
    // checks s <= (n - 1) / 2.
    EXPECT_LE(sig->substr(66, 64), kHalfOrder) << c.name;
    const auto r = std::span<const std::uint8_t, 32>(raw.data(), 32);
    const auto s = std::span<const std::uint8_t, 32>(raw.data() + 32, 32);
    EXPECT_EQ(recover_address(personal_digest(prefix + c.length_digits + c.message), r, s, raw[64] - 27),
              kDocsAddress)
        << c.name;
  }
}

// The key is passed to all three entry points, and the caller's array must come back byte for byte
// unchanged.
TEST(SignMessage, CallersKeyIsUnchanged) {
  auto key = key_of(kDocsKey);
  const auto before = key;
  ASSERT_TRUE(sign_message(key, text_bytes("x")).has_value());
  ASSERT_TRUE(sign_transaction(key, LegacyTransaction{}).has_value());
  ASSERT_TRUE(checksum_address(key).has_value());
  EXPECT_EQ(key, before);
}

// Key 32 bytes of 0x46 and chain id 1; the 25 before the r item is v = 1 * 2 + 35 + 0 = 37.
TEST(SignTransaction, Eip155Example) {
  const auto raw = sign_transaction(key_of(repeat("46", 32)), eip155_example());
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(*raw,
            "0xf86c098504a817c800825208943535353535353535353535353535353535353535880de0b6b3a76400008025a0"
            "28ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa636276a0"
            "67cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d83");
}

// Signs `tx`, checks the signed list against the preimage and returns its v item.
std::vector<std::uint8_t> check_signed(const LegacyTransaction& tx, std::string_view key_hex) {
  // The address and the signed text come from separate calls, so recovery ties the transaction
  // signature to the key's own address.
  const auto key = key_of(key_hex);
  const auto address = checksum_address(key);
  const auto raw_text = sign_transaction(key, tx);
  EXPECT_TRUE(raw_text.has_value() && address.has_value());
  // On failure an empty v is returned, which the callers' expected items never match.
  if (!raw_text || !address) return {};
  EXPECT_EQ(raw_text->substr(0, 2), "0x");
  EXPECT_EQ(raw_text->size() % 2, 0u);
  EXPECT_EQ(lowercase(*raw_text), *raw_text);
  EXPECT_EQ(sign_transaction(key, tx), raw_text) << "not deterministic";

  // The preimage is the unsigned list with the chain id, 80, 80 in the v, r, s slots, and it is
  // the list the signature must cover.
  const Bytes preimage = rlp_encode_transaction(tx, rlp_encode_bytes(minimal_be_bytes(tx.chain_id)), Bytes{0x80}, Bytes{0x80});
  const auto pre_items = rlp_list_items(preimage);
  const auto raw = bytes_of(*raw_text);
  const auto items = rlp_list_items(raw);
  EXPECT_TRUE(pre_items && items);
  if (!pre_items || !items) return {};
  EXPECT_EQ(items->size(), 9u);
  EXPECT_EQ(pre_items->size(), 9u);
  if (items->size() != 9 || pre_items->size() != 9) return {};
  // Only the first six items are compared, because the last three carry v, r and s in the signed
  // list.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*items)[i], (*pre_items)[i]) << "item " << i;

  // v, r, s decoded back to numbers; r and s are scalars without leading zeros.
  u128 v = 0;
  const auto v_item = testing::rlp_read((*items)[6]);
  EXPECT_TRUE(v_item.has_value());
  if (!v_item) return {};
  // Big-endian fold into u128, which holds the largest v: (2^64 - 1) * 2 + 36 exceeds 64 bits.
  for (std::uint8_t b : v_item->payload) v = (v << 8) | b;
  std::array<std::uint8_t, 32> rs[2];
  for (int k = 0; k < 2; ++k) {
    const auto item = testing::rlp_read((*items)[7 + k]);
    EXPECT_TRUE(item.has_value());
    if (!item) return {};
    EXPECT_FALSE(item->payload.empty());
    // r and s must be minimal scalars: not empty, with no leading zero byte.
    if (!item->payload.empty()) {
      EXPECT_NE(item->payload[0], 0) << "leading zero in " << (k == 0 ? "r" : "s");
    }
    // Restored to 32 bytes because recovery takes fixed-width r and s.
    rs[k] = pad32(item->payload);
  }
  EXPECT_LE(hex_of(rs[1]), kHalfOrder);
  // v = chain_id * 2 + 35 + recovery id. For chain 1, v is 37 or 38, and v - base is the id passed
  // to recovery.
  const u128 base = static_cast<u128>(tx.chain_id) * 2 + 35;
  EXPECT_TRUE(v == base || v == base + 1);
  EXPECT_EQ(recover_address(keccak256(preimage), rs[0], rs[1], static_cast<int>(v - base)), *address);
  return (*items)[6];
}

// Traced: chain 0 gives 35 = 0x23 and chain 137 gives 309 = 0x135, item 820135. The largest id
// gives 2^65 + 33, nine bytes ending in 21, so its header is 89.
TEST(SignTransaction, VForChainIds) {
  const struct {
    std::uint64_t chain_id;
    std::string v_even;  // item for recovery id 0
    std::string v_odd;   // item for recovery id 1
  } cases[] = {
      {0, "23", "24"},
      {1, "25", "26"},
      {137, "820135", "820136"},
      {~std::uint64_t{0}, "89020000000000000021", "89020000000000000022"},
  };
  for (const auto& c : cases) {
    LegacyTransaction tx = eip155_example();
    tx.chain_id = c.chain_id;
    // Several keys, so both recovery ids show up.
    std::set<std::string> seen;
    // Twelve derived keys give an overwhelming chance that both recovery ids appear; seen must end
    // with exactly two values.
    for (int i = 1; i <= 12; ++i) {
      const auto v = hex_of(check_signed(tx, hex_of(keccak256(std::to_string(i)))));
      EXPECT_TRUE(v == c.v_even || v == c.v_odd) << c.chain_id << ": " << v;
      seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 2u) << c.chain_id;
  }
}

// Chain id 0 encodes as the empty string 80, like any other zero field.
TEST(SignTransaction, PreimageItemsForChainIdZero) {
  LegacyTransaction tx;
  tx.chain_id = 0;
  const Bytes preimage = rlp_encode_transaction(tx, rlp_encode_bytes(minimal_be_bytes(tx.chain_id)), Bytes{0x80}, Bytes{0x80});
  EXPECT_EQ(hex_of(preimage), "dd808080" "94" + repeat("00", 20) + "8080808080");
  check_signed(tx, kDocsKey);
}

// 5000 data bytes (0x1388) need a long string header with two length bytes. The recipient 00…01
// must still be encoded as all 20 bytes.
TEST(SignTransaction, FieldShapes) {
  LegacyTransaction empty_data = eip155_example();
  LegacyTransaction long_data = eip155_example();
  long_data.data.assign(5000, 0xab);
  LegacyTransaction max;
  max.nonce = ~std::uint64_t{0};
  max.gas_price = ~u128{0};
  max.gas_limit = ~std::uint64_t{0};
  max.to.fill(0xff);
  max.value = ~u128{0};
  max.chain_id = ~std::uint64_t{0};
  LegacyTransaction zero_to = eip155_example();
  zero_to.to.fill(0);
  zero_to.to[19] = 1;
  const struct {
    const char* name;
    const LegacyTransaction& tx;
  } cases[] = {{"empty data", empty_data}, {"long data", long_data}, {"maximal fields", max}, {"zero-led recipient", zero_to}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check_signed(c.tx, kDocsKey);
  }
  const auto raw = sign_transaction(key_of(kDocsKey), empty_data);
  ASSERT_TRUE(raw.has_value());
  const auto items = rlp_list_items(bytes_of(*raw));
  ASSERT_TRUE(items.has_value());
  // Item 5 is the data, empty here so 80, and item 3 is the recipient, 94 plus its 20 bytes.
  EXPECT_EQ(hex_of((*items)[5]), "80");
  EXPECT_EQ(hex_of((*items)[3]), "94" + repeat("35", 20));
}

// A full 32-byte r or s is a 33-byte item with its header, so anything shorter means leading zeros
// were dropped. The 4000 nonces bound the search.
TEST(SignTransaction, ShortROrSDropsLeadingZeros) {
  // About one signature in 128 has r or s below 2^248; walk nonces until one does.
  const auto key = key_of(kDocsKey);
  LegacyTransaction tx = eip155_example();
  bool found = false;
  for (std::uint64_t nonce = 0; nonce < 4000 && !found; ++nonce) {
    tx.nonce = nonce;
    const auto raw = sign_transaction(key, tx);
    ASSERT_TRUE(raw.has_value());
    const auto items = rlp_list_items(bytes_of(*raw));
    ASSERT_TRUE(items.has_value());
    if ((*items)[7].size() < 33 || (*items)[8].size() < 33) {
      found = true;
      check_signed(tx, kDocsKey);
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace corvane::signer
