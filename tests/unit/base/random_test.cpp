/*
 * Checks the random identifiers by length, alphabet and difference, since their values cannot be
 * predicted, and the encoders beneath such text by fixed vectors. isHexDigits is tried on digit
 * counts, letter case and neighbouring characters, then on a fresh identifier.
 */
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
    // 32 hex digits stand for 16 bytes; in unpadded base32, at five bits a character, 128 bits
    // take 26 characters.
    ASSERT_EQ(b32.size(), 26u);
    EXPECT_EQ(b32.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
    seen.insert(hex);
  }
  // A repeated identifier would leave the set smaller than the number of rounds.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Random, CodecsMatchKnownVectors) {
  // RFC 4648 test vectors (without padding).
  EXPECT_EQ(base32Encode("foobar"), "MZXW6YTBOI");
  // The byte 01100110 splits into 01100 (M) and 110, filled up with zeros to 11000 (Y).
  EXPECT_EQ(base32Encode("f"), "MY");
  EXPECT_EQ(base32Encode(""), "");
  EXPECT_EQ(hexEncode(std::string("\x00\xff\x10", 3)), "00ff10");
  std::string out = "%";
  appendHex(out, 0xaf, 2, /*upperCase=*/true);
  // Shorter values are padded with zeros to the requested width, here 0001f600, and appended to
  // what out already holds.
  appendHex(out, 0x1f600, 8);
  appendHex(out, 0x12345, 4);  // only the low digits asked for
  EXPECT_EQ(out, "%AF0001f6002345");
}

TEST(Random, HexDigitsCheckCountsAndLetterCase) {
  struct Case {
    std::string_view text;
    size_t digits;
    bool hex;    // either letter case
    bool lower;  // lower case only
  };
  constexpr Case kCases[] = {
      {"0123456789abcdef0123456789ABCDEF", 32, true, false},
      {"0123456789abcdef0123456789abcdef", 32, true, true},
      {"0123456789abcdef0123456789abcde", 32, false, false},    // one short
      {"0123456789abcdef0123456789abcdef0", 32, false, false},  // one long
      {"0123456789abcdef0123456789abcdeg", 32, false, false},
      {"0123456789abcdef 123456789abcdef", 32, false, false},
      {"", 0, true, true},
      {"ff", 2, true, true},
      {"fF", 2, true, false},
      {"Af", 2, true, false},
      {"f/", 2, false, false},  // the bytes just outside each range
      {"f:", 2, false, false},
      {"f@", 2, false, false},
      {"fG", 2, false, false},
      {"f`", 2, false, false},
      {"fg", 2, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isHexDigits(c.text, c.digits), c.hex);
    EXPECT_EQ(isHexDigits(c.text, c.digits, HexCase::kLower), c.lower);
  }
  EXPECT_TRUE(isHexDigits(*randomHexID(), 32, HexCase::kLower));
}

}  // namespace
}  // namespace varnu::base
