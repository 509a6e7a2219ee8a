#include "signer/keccak.hpp"

#include <gtest/gtest.h>

#include <string>

#include "signer_test_util.hpp"

namespace corvane::signer {
namespace {

using testing::hex_of;

struct KeccakCase {
  const char* name;
  std::string input;
  const char* digest;
};

TEST(Keccak256, PublishedAndBlockBoundaryVectors) {
  const KeccakCase cases[] = {
      {"empty", "", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"fox", "The quick brown fox jumps over the lazy dog",
       "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
      // One byte short of the rate: the two pad bytes share the last byte of the block.
      {"135 a", std::string(135, 'a'), "34367dc248bbd832f4e3e69dfaac2f92638bd0bbd18f2912ba4ef454919cf446"},
      // Exactly one block: padding takes a whole second block.
      {"136 a", std::string(136, 'a'), "a6c4d403279fe3e0af03729caada8374b5ca54d8065329a3ebcaeb4b60aa386e"},
      {"137 a", std::string(137, 'a'), "d869f639c7046b4929fc92a4d988a8b22c55fbadb802c0c66ebcd484f1915f39"},
      {"272 a", std::string(272, 'a'), "cf7fcd4f705ee749930d19ca84561a9bf62516bd90a471545fa2f49fdc7e63c8"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_of(keccak256(c.input)), c.digest) << c.name;
}

TEST(Keccak256, IsNotSha3) {
  // SHA3-256 of the empty input; the 0x06 pad byte would give this instead.
  EXPECT_NE(hex_of(keccak256(std::string_view())), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
}

TEST(Keccak256, SpanAndTextOverloadsAgree) {
  const std::string text = "Ethereum Signed Message";
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_EQ(keccak256(text), keccak256(bytes));
}

}  // namespace
}  // namespace corvane::signer
