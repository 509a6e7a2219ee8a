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
void Sha256Floor(benchmark::State& state) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  std::array<std::uint8_t, 64> block{};
  for (auto _ : state) {
    for (int i = 0; i < 2 * static_cast<int>(kPasswordKeyIterations); ++i) {
      SHA256_Transform(&ctx, block.data());
      block[0] = static_cast<std::uint8_t>(ctx.h[0]);
    }
    benchmark::DoNotOptimize(ctx.h[0]);
  }
}
BENCHMARK(Sha256Floor)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void PasswordKey(benchmark::State& state) {
  for (auto _ : state) {
    SecretKey32 key = derive_password_key(password_bytes(), kSalt);
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(PasswordKey)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void OpenSslPbkdf2(benchmark::State& state) {
  std::array<std::uint8_t, 32> key{};
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC(kPassword.data(), static_cast<int>(kPassword.size()), kSalt.data(), kSalt.size(),
                      static_cast<int>(kPasswordKeyIterations), EVP_sha256(), 32, key.data());
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(OpenSslPbkdf2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Accounts "phrase" and "raw" in the memory store.
void prepare_accounts() {
  static bool done = false;
  if (done) return;
  credstore::install_backend(credstore::make_memory_backend());
  if (!import_account("phrase", zero_phrase(), kPassword) || !import_account("raw", kRawKey, kPassword)) std::abort();
  done = true;
}

void UnlockPhrase(benchmark::State& state) {
  prepare_accounts();
  for (auto _ : state) benchmark::DoNotOptimize(unlock_account("phrase", kPassword));
  lock_account();
}
BENCHMARK(UnlockPhrase)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void PhraseDerivations(benchmark::State& state) {
  const std::string phrase = zero_phrase();
  for (auto _ : state) {
    SecretKey32 key = derive_password_key(password_bytes(), kSalt);
    benchmark::DoNotOptimize(key.data());
    benchmark::DoNotOptimize(key_from_phrase(phrase));
  }
}
BENCHMARK(PhraseDerivations)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void UnlockRaw(benchmark::State& state) {
  prepare_accounts();
  for (auto _ : state) benchmark::DoNotOptimize(unlock_account("raw", kPassword));
  lock_account();
}
BENCHMARK(UnlockRaw)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void RawDerivations(benchmark::State& state) {
  for (auto _ : state) {
    SecretKey32 key = derive_password_key(password_bytes(), kSalt);
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(RawDerivations)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  // Each benchmark runs for at least a second, which its reported name carries.
  const auto name = [](const char* b) { return std::string(b) + "/min_time:1.000"; };
  return corvane::bench::run_figures(
      argc, argv,
      {
          {"password-key", name("PasswordKey"), name("Sha256Floor"), 1.3},
          {"password-key-vs-openssl", name("PasswordKey"), name("OpenSslPbkdf2"), 1.0},
          {"unlock-phrase", name("UnlockPhrase"), name("PhraseDerivations"), 1.05},
          {"unlock-raw", name("UnlockRaw"), name("RawDerivations"), 1.05},
      });
}
