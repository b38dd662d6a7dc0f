#include "base/random.h"

#include <gtest/gtest.h>

#include <set>

namespace varnu::base {
namespace {

TEST(Random, IdentifiersHaveTheirShapeAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string hex = *randomHexID();
    ASSERT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::string b32 = *randomBase32ID();
    ASSERT_EQ(b32.size(), 26u);
    EXPECT_EQ(b32.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
    seen.insert(hex);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Random, CodecsMatchKnownVectors) {
  // RFC 4648 test vectors (without padding).
  EXPECT_EQ(base32Encode("foobar"), "MZXW6YTBOI");
  EXPECT_EQ(base32Encode("f"), "MY");
  EXPECT_EQ(base32Encode(""), "");
  EXPECT_EQ(hexEncode(std::string("\x00\xff\x10", 3)), "00ff10");
}

}  // namespace
}  // namespace varnu::base
