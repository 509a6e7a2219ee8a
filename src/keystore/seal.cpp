/*
 * Seals a secret under a password as a versioned JSON record, and opens such a record again.
 * Sealing draws a fresh 16-byte salt and 12-byte nonce, derives an AES-256 key from the password
 * with PBKDF2 and encrypts with AES-256-GCM. It stores the salt, the nonce and the ciphertext with
 * its tag as lowercase hex, beside the kind and address in clear. Opening parses the record,
 * decodes the hex, rebuilds the key from the stored salt and decrypts; a failed tag check is
 * reported as a wrong password.
 */
#include "keystore/seal.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "common/hex.hpp"
#include "keystore/password_key.hpp"
#include "keystore/record.hpp"

namespace corvane::keystore {
namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

// Lets unique_ptr free the OpenSSL context on every return path.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Views the text's bytes without copying them.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// AES-256-GCM with empty associated data; the tag follows the ciphertext.
bool gcm_encrypt(const SecretKey32& key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plain,
                 std::vector<std::uint8_t>& out) {
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  // Sized for ciphertext plus tag: GCM output is as long as its input, so the tag goes at offset
  // plain.size().
  out.assign(plain.size() + kTagBytes, 0);
  int len = 0;
  // The cipher is chosen first, then the nonce length is set, and only then are key and nonce
  // supplied, so a nonce of a length other than 12 bytes is taken at full length.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
    return false;
  // An empty secret skips the update, leaving len at zero.
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plain.data(), static_cast<int>(plain.size())) != 1)
    return false;
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &tail) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                             out.data() + plain.size()) == 1;
}

bool gcm_decrypt(const SecretKey32& key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> sealed,
                 SecretBytes& out) {
  if (sealed.size() < kTagBytes) return false;
  // The last 16 bytes are the tag: a 48-byte sealed value opens to 32 bytes of plaintext.
  const std::size_t n = sealed.size() - kTagBytes;
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  out = SecretBytes(n);
  int len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
    return false;
  if (n > 0 && EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), static_cast<int>(n)) != 1) return false;
  std::uint8_t tag[kTagBytes];
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(n), sealed.end(), tag);
  // The expected tag must be set before the final call, which is where GCM checks it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) != 1) return false;
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &tail) != 1) {
    // The plaintext is discarded when the tag does not match.
    out.clear();
    return false;
  }
  return true;
}

}  // namespace

Result<void> random_bytes(std::span<std::uint8_t> out) {
  // RAND_bytes returns 1 only on success.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
    return std::unexpected(std::string("the system's random source failed"));
  return {};
}

Result<std::string> seal_secret(std::span<const std::uint8_t> secret, std::string_view password,
                                std::string_view kind, std::string_view address) {
  std::uint8_t salt[kSaltBytes];
  std::uint8_t nonce[kNonceBytes];
  if (auto r = random_bytes(salt); !r) return std::unexpected(std::move(r.error()));
  if (auto r = random_bytes(nonce); !r) return std::unexpected(std::move(r.error()));
  const SecretKey32 key = derive_password_key(bytes_of(password), salt);
  std::vector<std::uint8_t> sealed;
  if (!gcm_encrypt(key, nonce, secret, sealed)) return std::unexpected(std::string(kEncryptionFailed));
  Keystore record;
  record.v = 2;
  record.salt = hex_encode_lower(salt);
  record.nonce = hex_encode_lower(nonce);
  record.ct = hex_encode_lower(sealed);
  record.kind = std::string(kind);
  record.address = std::string(address);
  return serialize_keystore(record);
}

Result<OpenedSecret> open_secret(std::string_view record_text, std::string_view password) {
  auto record = parse_keystore(record_text);
  if (!record) return std::unexpected(std::move(record.error()));
  auto salt = hex_decode(record->salt);
  if (!salt) return std::unexpected(std::move(salt.error()));
  auto nonce = hex_decode(record->nonce);
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  auto sealed = hex_decode(record->ct);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  // A nonce of another length is refused before the costly key derivation.
  if (nonce->size() != kNonceBytes) return std::unexpected(std::string("the stored nonce is not 12 bytes"));
  const SecretKey32 key = derive_password_key(bytes_of(password), *salt);
  OpenedSecret opened;
  // Any decryption failure, including a tag mismatch from a wrong password or an altered record,
  // yields the same wrong-password text.
  if (!gcm_decrypt(key, *nonce, *sealed, opened.plaintext)) return std::unexpected(std::string(kWrongPassword));
  opened.kind = std::move(record->kind);
  return opened;
}

}  // namespace corvane::keystore
