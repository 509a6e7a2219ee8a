/*
 * Checks the secret containers. They cannot be copied, and a move leaves the source empty or
 * zeroed. Shrinking, clearing and wiping zero bytes in memory the container still owns, which lets
 * the tests read through earlier pointers.
 */
#include "common/secret.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace corvane {
namespace {

// Copying is refused at compile time, and moving must be noexcept.
static_assert(!std::is_copy_constructible_v<SecretBytes>);
static_assert(!std::is_copy_assignable_v<SecretKey32>);
static_assert(std::is_nothrow_move_constructible_v<SecretBytes>);

TEST(SecretBytes, MovedFromIsEmptyAndTargetKeepsBytes) {
  SecretBytes a(std::string_view("correct horse"));
  SecretBytes b(std::move(a));
  EXPECT_EQ(b.view(), "correct horse");
  EXPECT_EQ(a.size(), 0u);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.data(), nullptr);
}

TEST(SecretBytes, GrowthKeepsContent) {
  SecretBytes s;
  for (int i = 0; i < 1000; ++i) s.push_back(static_cast<std::uint8_t>(i));
  ASSERT_EQ(s.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(s.data()[i], static_cast<std::uint8_t>(i));
}

TEST(SecretBytes, ShrinkAndClearWipeTheBytesLeftBehind) {
  SecretBytes s(std::string_view("abcdef"));
  // p stays valid because resize and clear keep the same block, so reading past the new end checks
  // that the cut tail was zeroed.
  const std::uint8_t* p = s.data();
  s.resize(2);
  EXPECT_EQ(s.view(), "ab");
  for (int i = 2; i < 6; ++i) EXPECT_EQ(p[i], 0) << i;  // same block, still owned
  s.clear();
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 0);
}

TEST(SecretWipe, TextBufferIsWipedPastItsEnd) {
  // One text fits the string's inline buffer and the other needs heap storage, so both layouts are
  // covered. The whole capacity must be zero, not just the used size.
  for (std::string_view text : {std::string_view("short"), std::string_view("a pass phrase longer than the inline buffer")}) {
    std::string s(text);
    s.resize(2);  // the rest of the text stays in the buffer, past the end
    const char* p = s.data();
    const std::size_t capacity = s.capacity();
    secure_wipe(s);
    EXPECT_TRUE(s.empty());
    ASSERT_EQ(s.data(), p);  // same buffer, still owned
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(p[i], 0) << text << " at " << i;
  }
}

TEST(SecretArray, MoveWipesTheSource) {
  SecretKey32 a;
  for (std::size_t i = 0; i < 32; ++i) a[i] = static_cast<std::uint8_t>(i + 1);
  SecretKey32 b(std::move(a));
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(a[i], 0);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(b[i], i + 1);
  }
  // clone is the explicit copy, and wiping that copy leaves b intact.
  SecretKey32 c = b.clone();
  EXPECT_EQ(c[31], 32);
  c.wipe();
  EXPECT_EQ(c[31], 0);
  EXPECT_EQ(b[31], 32);
}

}  // namespace
}  // namespace corvane
