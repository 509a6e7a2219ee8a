/*
 * Tests that the process-wide unlocked-account slot changes as a whole when seen from other
 * threads. Three readers poll unlocked_status and require_unlocked_key while the main thread sets
 * two accounts in turn, sometimes locking in between. Any name-and-address pair or key that
 * matches neither account is counted. lock_account at the start and end leaves the shared slot
 * empty for other tests.
 */
#include "keystore/slot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/hex.hpp"
#include "fixtures.hpp"
#include "signer/signer.hpp"

namespace corvane::keystore {
namespace {

// A bad hex string is recorded by EXPECT_TRUE without stopping, and the key is returned anyway.
SecretKey32 key_of(std::string_view hex) {
  SecretKey32 k;
  EXPECT_TRUE(hex_decode_into(hex, k.span()).has_value());
  return k;
}

// Readers on other threads only ever see a whole account: a name with its own address.
TEST(UnlockedSlot, ChangesAreWhole) {
  const std::string hex_a = testing::kRawKeyHex;
  const std::string hex_b = "0000000000000000000000000000000000000000000000000000000000000001";
  const std::string address_a = signer::checksum_address(key_of(hex_a).span()).value();
  const std::string address_b = signer::checksum_address(key_of(hex_b).span()).value();
  lock_account();

  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // Either call may find the slot locked and return nothing, so only a present result is
        // checked.
        if (auto s = unlocked_status()) {
          const bool ok = (s->name == "A" && s->address == address_a) || (s->name == "B" && s->address == address_b);
          if (!ok) ++mismatches;
        }
        if (auto k = require_unlocked_key()) {
          const std::string hex = hex_encode_lower(k->span());
          if (hex != hex_a && hex != hex_b) ++mismatches;
        }
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    // Every seventh round locks first, so readers also see the locked state between changes.
    if (i % 7 == 0) lock_account();
    set_unlocked_account(i % 2 ? "A" : "B", key_of(i % 2 ? hex_a : hex_b));
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(mismatches.load(), 0);
  // 1999 is odd, so the last account set is "A".
  EXPECT_EQ(unlocked_status()->name, "A");  // the last one set (i = 1999)
  lock_account();
}

}  // namespace
}  // namespace corvane::keystore
