// The password key against the SHA-256 compression floor and against OpenSSL's PBKDF2;
// unlock_account against the derivations it cannot avoid.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <string>

#include "figures.hpp"
#include "keystore/accounts.hpp"
#include "keystore/keystore.hpp"
#include "keystore/password_key.hpp"
#include "keystore/phrase.hpp"
#include "keystore/record.hpp"
#include "platform/credstore/credstore.hpp"

namespace {

using namespace corvane;
using namespace corvane::keystore;

const std::string kPassword = "correct horse battery";
const std::array<std::uint8_t, 16> kSalt = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
const std::string kRawKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

std::span<const std::uint8_t> password_bytes() {
  return {reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size()};
}

std::string zero_phrase() {
  std::string p;
  for (int i = 0; i < 23; ++i) p += "abandon ";
  return p + "art";
}

// 400,000 calls of the SHA-256 block function: the cost no PBKDF2 of 200,000 iterations avoids.
void sha256_floor() {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  std::array<std::uint8_t, 64> block{};
  for (int i = 0; i < 2 * static_cast<int>(kPasswordKeyIterations); ++i) {
    SHA256_Transform(&ctx, block.data());
    block[0] = static_cast<std::uint8_t>(ctx.h[0]);
  }
  benchmark::DoNotOptimize(ctx.h[0]);
}

void password_key() {
  SecretKey32 key = derive_password_key(password_bytes(), kSalt);
  benchmark::DoNotOptimize(key.data());
}

void openssl_pbkdf2() {
  std::array<std::uint8_t, 32> key{};
  PKCS5_PBKDF2_HMAC(kPassword.data(), static_cast<int>(kPassword.size()), kSalt.data(), kSalt.size(),
                    static_cast<int>(kPasswordKeyIterations), EVP_sha256(), 32, key.data());
  benchmark::DoNotOptimize(key.data());
}

// Accounts "phrase" and "raw" in the memory store.
void prepare_accounts() {
  credstore::install_backend(credstore::make_memory_backend());
  if (!import_account("phrase", zero_phrase(), kPassword) || !import_account("raw", kRawKey, kPassword)) std::abort();
}

void unlock(const char* name) {
  if (!unlock_account(name, kPassword)) std::abort();
}

// What an unlock of each kind cannot avoid: the password key, and for a phrase its key derivation.
void phrase_derivations() {
  static const std::string phrase = zero_phrase();
  password_key();
  benchmark::DoNotOptimize(key_from_phrase(phrase));
}

}  // namespace

int main() {
  prepare_accounts();
  return corvane::bench::run_figures({
      {"password-key", password_key, sha256_floor, 1.3},
      {"password-key-vs-openssl", password_key, openssl_pbkdf2, 1.0},
      {"unlock-phrase", [] { unlock("phrase"); }, phrase_derivations, 1.05},
      {"unlock-raw", [] { unlock("raw"); }, password_key, 1.05},
  });
}
