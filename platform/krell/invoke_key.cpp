/*
 * Draws the per-run key from getrandom and compares candidate keys without stopping at the first
 * byte that differs.
 */
#include "platform/krell/invoke_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "common/hex.hpp"
#include "common/secret.hpp"

namespace corvane::krell {

std::expected<std::string, std::string> draw_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  // getrandom may fill fewer bytes than asked or be interrupted, so the loop retries on EINTR and
  // goes on from the bytes already drawn.
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("cannot draw the invoke key: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  std::string key = hex_encode_lower(bytes);
  secure_wipe(bytes.data(), bytes.size());
  return key;
}

bool keys_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // ORing every byte's difference makes the loop run the same length whatever matches.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace corvane::krell
