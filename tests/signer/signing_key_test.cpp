/*
 * Tests the secret-key type. scalar_in_range and signing_key_from_secret must agree that a 32-byte
 * secret is accepted only from 1 to n - 1, and rejections carry the text "signature error". The
 * public point is checked at both ends of that range. The key must hold its own copy of the
 * secret, leave zeros behind when moved from, and wipe its bytes on destruction. Signatures from
 * ecdsa_sign_prehash_recoverable must have low s, give the same r and s for the same digest, and
 * recover to the key's address.
 */
#include "signer/signing_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "signer_test_util.hpp"

namespace corvane::signer {
namespace {

using testing::hex_of;
using testing::key_of;

const std::string kOrder(testing::kGroupOrderHex);

struct RangeCase {
  const char* name;
  std::string key;
  bool valid;
};

// Cases sit on both sides of n. n's byte at hex offset 30 is fe: writing ba there gives a value
// below n, and ff gives one above. 2^255 is valid because n's top byte is ff.
const RangeCase kRangeCases[] = {
    {"zero", std::string(64, '0'), false},
    {"one", std::string(62, '0') + "01", true},
    {"n - 1", kOrder.substr(0, 62) + "40", true},
    {"n", kOrder, false},
    {"n + 1", kOrder.substr(0, 62) + "42", false},
    {"all ff", std::string(64, 'f'), false},
    {"2^255", "8" + std::string(63, '0'), true},
    {"n with a low byte lowered", kOrder.substr(0, 30) + "ba" + kOrder.substr(32), true},
    {"n with a high byte raised", kOrder.substr(0, 30) + "ff" + kOrder.substr(32), false},
    {"only the top byte set", "01" + std::string(62, '0'), true},
};

// Both functions are checked per case, so the range check and key creation cannot disagree.
TEST(SigningKey, RangeTest) {
  for (const auto& c : kRangeCases) {
    const auto key = key_of(c.key);
    EXPECT_EQ(scalar_in_range(key), c.valid) << c.name;
    const auto sk = signing_key_from_secret(key);
    EXPECT_EQ(sk.has_value(), c.valid) << c.name;
    if (!sk) {
      EXPECT_EQ(sk.error(), "signature error") << c.name;
    }
  }
}

// Secret 1 must yield the curve generator, in the uncompressed form 04 || x || y.
TEST(SigningKey, KeyOneGivesTheGenerator) {
  const auto sk = signing_key_from_secret(key_of(std::string(62, '0') + "01"));
  ASSERT_TRUE(sk.has_value());
  EXPECT_EQ(hex_of(sk->public_uncompressed()),
            "04"
            "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
            "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
}

TEST(SigningKey, NMinusOneGivesTheNegatedGenerator) {
  const auto sk = signing_key_from_secret(key_of(kOrder.substr(0, 62) + "40"));
  ASSERT_TRUE(sk.has_value());
  // -G: same x, y = p - Gy.
  EXPECT_EQ(hex_of(sk->public_uncompressed()),
            "04"
            "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
            "b7c52588d95c3b9aa25b0403f1eef75702e84bb7597aabe663b82f6f04ef2777");
}

// secret() must point at a separate buffer that holds equal bytes.
TEST(SigningKey, CopiesTheCallersBytesAndLeavesThemAlone) {
  auto key = key_of("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
  const auto before = key;
  auto sk = signing_key_from_secret(key);
  ASSERT_TRUE(sk.has_value());
  EXPECT_EQ(key, before);
  EXPECT_NE(static_cast<const void*>(sk->secret().data()), static_cast<const void*>(key.data()));
  EXPECT_TRUE(std::equal(key.begin(), key.end(), sk->secret().begin()));
}

// Reading the moved-from key is allowed here, and its secret must be all zeros while the new
// object holds the original bytes.
TEST(SigningKey, MoveLeavesZerosBehind) {
  const auto key = key_of("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
  auto sk = signing_key_from_secret(key);
  ASSERT_TRUE(sk.has_value());
  SigningKey moved(std::move(*sk));
  EXPECT_TRUE(std::all_of(sk->secret().begin(), sk->secret().end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(key.begin(), key.end(), moved.secret().begin()));
}

// Placement new into local storage lets the bytes be scanned after the destructor runs, without
// the memory being freed. No copy of the 32-byte secret may remain anywhere in the object's
// footprint.
TEST(SigningKey, DestructionWipesTheSecret) {
  const auto key = key_of("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
  alignas(SigningKey) unsigned char storage[sizeof(SigningKey)];
  {
    auto sk = signing_key_from_secret(key);
    ASSERT_TRUE(sk.has_value());
    new (storage) SigningKey(std::move(*sk));
  }
  // std::launder is needed because the pointer comes from a reinterpret_cast of the raw array.
  auto* held = std::launder(reinterpret_cast<SigningKey*>(storage));
  ASSERT_TRUE(std::equal(key.begin(), key.end(), held->secret().begin()));
  held->~SigningKey();
  const unsigned char* begin = storage;
  const unsigned char* end = storage + sizeof storage;
  EXPECT_EQ(std::search(begin, end, key.begin(), key.end()), end);
}

TEST(SigningKey, SignaturesAreLowSAndRecoverable) {
  const auto key = key_of("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
  const auto sk = signing_key_from_secret(key);
  ASSERT_TRUE(sk.has_value());
  const std::string half(testing::kHalfOrderHex);
  // The digests are keccak256 of the decimal texts 0 to 63, so s, the recovery id and determinism
  // are checked over 64 inputs.
  for (int i = 0; i < 64; ++i) {
    const Hash32 digest = keccak256(std::to_string(i));
    const auto sig = ecdsa_sign_prehash_recoverable(*sk, digest);
    ASSERT_TRUE(sig.has_value());
    EXPECT_LE(hex_of(sig->s), half) << i;  // equal-length lowercase hex orders like the numbers
    // The recovery id must be 0 or 1, the only values recover_address is called with here.
    EXPECT_LE(sig->recovery_id, 1) << i;
    const auto again = ecdsa_sign_prehash_recoverable(*sk, digest);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->r, sig->r);
    EXPECT_EQ(again->s, sig->s);
    EXPECT_EQ(testing::recover_address(digest, sig->r, sig->s, sig->recovery_id),
              "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23");
  }
}

}  // namespace
}  // namespace corvane::signer
