// Each HMAC continues from the inner and outer pad states computed once per call, so an
// iteration costs exactly two SHA-256 block compressions and no allocation.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "keystore/password_key.hpp"

#include <openssl/sha.h>

#include <cstring>

namespace corvane::keystore {
namespace {

constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline void put_be32(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w >> 24);
  p[1] = static_cast<std::uint8_t>(w >> 16);
  p[2] = static_cast<std::uint8_t>(w >> 8);
  p[3] = static_cast<std::uint8_t>(w);
}

inline void put_digest(std::uint8_t* out, const SHA256_CTX& ctx) {
  std::uint32_t be[8];
  for (int i = 0; i < 8; ++i) be[i] = __builtin_bswap32(ctx.h[i]);
  std::memcpy(out, be, sizeof be);
}

// Fills block[32..63] with the completion of a 32-byte message that follows one 64-byte
// block already compressed: 0x80, zeros, and the length of 96 bytes in bits.
void complete_after_digest(std::uint8_t* block) {
  std::memset(block + 32, 0, 32);
  block[32] = 0x80;
  block[62] = 0x03;  // 768 bits
  block[63] = 0x00;
}

// Message hashing over fixed buffers, continuing from a chaining value after `compressed`
// bytes.
class Stream {
 public:
  Stream(const std::uint32_t (&h)[8], std::uint64_t compressed) : total_(compressed) {
    std::memset(&ctx_, 0, sizeof ctx_);
    std::memcpy(ctx_.h, h, sizeof kInitial);
  }
  void update(const std::uint8_t* data, std::size_t size) {
    total_ += size;
    while (size > 0) {
      const std::size_t take = std::min(size, sizeof block_ - fill_);
      std::memcpy(block_ + fill_, data, take);
      fill_ += take;
      data += take;
      size -= take;
      if (fill_ == sizeof block_) {
        SHA256_Transform(&ctx_, block_);
        fill_ = 0;
      }
    }
  }
  void finish(std::uint8_t* digest) {
    const std::uint64_t bits = total_ * 8;
    block_[fill_++] = 0x80;
    if (fill_ > 56) {
      std::memset(block_ + fill_, 0, sizeof block_ - fill_);
      SHA256_Transform(&ctx_, block_);
      fill_ = 0;
    }
    std::memset(block_ + fill_, 0, 56 - fill_);
    for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    SHA256_Transform(&ctx_, block_);
    put_digest(digest, ctx_);
  }
  const SHA256_CTX& context() const { return ctx_; }

 private:
  SHA256_CTX ctx_;
  std::uint8_t block_[64] = {};
  std::size_t fill_ = 0;
  std::uint64_t total_;
};

}  // namespace

void pbkdf2_hmac_sha256_block(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                              std::uint32_t iterations, std::span<std::uint8_t, 32> out) {
  // 1. The HMAC key block.
  std::uint8_t key[64] = {};
  if (password.size() > 64) {
    Stream pre(kInitial, 0);
    pre.update(password.data(), password.size());
    pre.finish(key);
  } else if (!password.empty()) {
    std::memcpy(key, password.data(), password.size());
  }

  // 2. The pad states.
  SHA256_CTX inner, outer;
  std::memset(&inner, 0, sizeof inner);
  std::memset(&outer, 0, sizeof outer);
  std::memcpy(inner.h, kInitial, sizeof kInitial);
  std::memcpy(outer.h, kInitial, sizeof kInitial);
  std::uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = key[i] ^ 0x36;
  SHA256_Transform(&inner, pad);
  for (int i = 0; i < 64; ++i) pad[i] = key[i] ^ 0x5c;
  SHA256_Transform(&outer, pad);

  // 3. U1 = HMAC(password, salt || 00 00 00 01).
  std::uint8_t in_block[64];   // U, then its completion
  std::uint8_t out_block[64];  // inner digest, then its completion
  complete_after_digest(in_block);
  complete_after_digest(out_block);
  {
    Stream first(inner.h, 64);
    first.update(salt.data(), salt.size());
    const std::uint8_t index[4] = {0, 0, 0, 1};
    first.update(index, sizeof index);
    first.finish(out_block);
  }
  SHA256_CTX work = outer;
  SHA256_Transform(&work, out_block);
  std::uint32_t t[8];
  std::memcpy(t, work.h, sizeof t);
  put_digest(in_block, work);

  // 4. The remaining iterations: two compressions each.
  for (std::uint32_t n = 1; n < iterations; ++n) {
    std::memcpy(work.h, inner.h, sizeof t);
    SHA256_Transform(&work, in_block);
    put_digest(out_block, work);
    std::memcpy(work.h, outer.h, sizeof t);
    SHA256_Transform(&work, out_block);
    for (int i = 0; i < 8; ++i) t[i] ^= work.h[i];
    put_digest(in_block, work);
  }

  // 5. T.
  for (int i = 0; i < 8; ++i) put_be32(out.data() + 4 * i, t[i]);
}

SecretKey32 derive_password_key(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt) {
  SecretKey32 key;
  pbkdf2_hmac_sha256_block(password, salt, kPasswordKeyIterations, key.span());
  return key;
}

}  // namespace corvane::keystore
