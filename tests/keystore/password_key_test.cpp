/*
 * Tests the library's PBKDF2-HMAC-SHA256 against fixed expected outputs and against OpenSSL's
 * PKCS5_PBKDF2_HMAC. The helper ours calls the single-block routine with any iteration count,
 * derived calls derive_password_key at its fixed kPasswordKeyIterations, and openssl_pbkdf2 gives
 * the reference 32 bytes. Each test compares two of these. Random inputs come from mt19937: the
 * salt-length sweep uses a fixed seed, and the full-count test uses a fresh seed per run that it
 * prints on failure so the run can be repeated.
 */
#include "keystore/password_key.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <random>
#include <vector>

#include "common/hex.hpp"

namespace corvane::keystore {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the characters as raw bytes with no terminator, so "salt" gives 4 bytes.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Reference derivation with the output fixed at 32 bytes. OpenSSL returns 1 on success. EXPECT_EQ
// records a failure without stopping the test, and out then stays zero-filled. Sizes and the count
// are narrowed to int because that is what the OpenSSL call takes.
Bytes openssl_pbkdf2(const Bytes& password, const Bytes& salt, std::uint32_t iterations) {
  Bytes out(32);
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                              salt.data(), static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                              32, out.data()),
            1);
  return out;
}

// Runs the code under test with a caller-chosen iteration count and writes straight into out
// through a fixed-extent span of 32.
Bytes ours(const Bytes& password, const Bytes& salt, std::uint32_t iterations) {
  Bytes out(32);
  pbkdf2_hmac_sha256_block(password, salt, iterations, std::span<std::uint8_t, 32>(out.data(), 32));
  return out;
}

// Runs the production entry point, which sets the iteration count itself. The key is copied out of
// SecretKey32 so it can be compared with plain vectors.
Bytes derived(const Bytes& password, const Bytes& salt) {
  const SecretKey32 k = derive_password_key(password, salt);
  return Bytes(k.span().begin(), k.span().end());
}

// Each byte is the low 8 bits of one mt19937 draw, so a given seed always yields the same bytes.
Bytes random_bytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

TEST(PasswordKey, PublishedVectors) {
  struct Case {
    std::string password, salt;
    std::uint32_t iterations;
    std::string hex;
  };
  const Case cases[] = {
      {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1"},
  };
  // The password is streamed with a failure to show which case broke.
  for (const auto& c : cases)
    EXPECT_EQ(hex_encode_lower(ours(bytes(c.password), bytes(c.salt), c.iterations)), c.hex) << c.password;
}

// Every salt length from 0 to 130 bytes: the block index crossing a block end (60-63), the
// completion needing one more block (52-59), whole blocks (64, 128).
TEST(PasswordKey, EqualsOpenSslForEverySaltLength) {
  std::mt19937 rng(7);
  for (std::size_t n = 0; n <= 130; ++n) {
    // n % 70 gives passwords of 0 to 69 bytes, so some lengths pass the 64-byte HMAC block size
    // while the salt sweeps.
    const Bytes password = random_bytes(rng, n % 70);
    const Bytes salt = random_bytes(rng, n);
    // One iteration checks the first round alone, and three check the chained rounds.
    for (std::uint32_t iterations : {1u, 3u}) EXPECT_EQ(ours(password, salt, iterations), openssl_pbkdf2(password, salt, iterations)) << "salt length " << n;
  }
}

// Random passwords (longer than a block included) and salts at the full iteration count.
TEST(PasswordKey, EqualsOpenSslAtFullCount) {
  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 rng(seed);
  // 63, 64 and 65 bracket the 64-byte block size. Only passwords above it are hashed before use.
  const std::size_t password_lengths[] = {0, 1, 8, 63, 64, 65, 100, 200};
  for (std::size_t len : password_lengths) {
    const Bytes password = random_bytes(rng, len);
    // Salt lengths run from 0 to 79 bytes.
    const Bytes salt = random_bytes(rng, rng() % 80);
    EXPECT_EQ(derived(password, salt), openssl_pbkdf2(password, salt, kPasswordKeyIterations))
        << "seed " << seed << ", password length " << len << ", salt length " << salt.size();
  }
}

TEST(PasswordKey, LongPasswordIsReplacedByItsDigest) {
  // Exactly one block is used as is. The EXPECT_NE shows it is not cut to its first 32 bytes.
  const Bytes exact(64, 'p');
  const Bytes salt = bytes("0123456789abcdef");
  EXPECT_NE(ours(exact, salt, 5), ours(Bytes(exact.begin(), exact.begin() + 32), salt, 5));
  // One byte over the block, so HMAC replaces the password by its SHA-256 digest. The result must
  // therefore equal the result of using that digest as the password.
  const Bytes long_password(65, 'p');
  Bytes digest(32);
  SHA256(long_password.data(), long_password.size(), digest.data());
  EXPECT_EQ(ours(long_password, salt, 5), ours(digest, salt, 5));
  EXPECT_EQ(ours(exact, salt, 5), openssl_pbkdf2(exact, salt, 5));
}

TEST(PasswordKey, EmptyInputsAndSensitivity) {
  const Bytes empty;
  const Bytes key = derived(empty, empty);
  EXPECT_EQ(key, openssl_pbkdf2(empty, empty, kPasswordKeyIterations));
  // Deriving twice from the same inputs must give the same key, so the function has no hidden
  // state or randomness.
  EXPECT_EQ(derived(empty, empty), key) << "pure function";

  const Bytes salt = bytes("salt-salt-salt-!");
  const Bytes base = derived(bytes("Password"), salt);
  const Bytes variants[] = {
      derived(bytes(" Password"), salt), derived(bytes("Password "), salt), derived(bytes("password"), salt),
      derived(bytes("Passwore"), salt),  // one bit
  };
  for (const auto& v : variants) EXPECT_NE(v, base);
  Bytes salt2 = salt;
  // Flipping the lowest bit of the first salt byte must change the key.
  salt2[0] ^= 1;
  EXPECT_NE(derived(bytes("Password"), salt2), base);
  // Precomposed é against e + combining acute accent.
  EXPECT_NE(derived(bytes("caf\xc3\xa9"), salt), derived(bytes("cafe\xcc\x81"), salt));
}

}  // namespace
}  // namespace corvane::keystore
