/*
 * Checks the SHA-256, SHA-512 and Ed25519 functions against published test values. Each hash input
 * goes through the one-call functions in hex and raw form and then through the piecewise hashers,
 * and all of them must agree. The signature test starts from a valid key, message and signature
 * and spoils one of them at a time.
 */
#include "base/digest.h"

#include <gtest/gtest.h>

#include "base/random.h"

namespace varnu::base {
namespace {

std::string hexDecodeForTest(std::string_view hex) {
  std::string out;
  // Takes two digits per byte, so "d75a" gives 0xd7 and 0x5a; a single digit left at the end is
  // dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// FIPS 180-2 example messages, plus the empty input.
TEST(Digest, KnownVectors) {
  struct Case {
    std::string_view input, sha256, sha512;
  };
  constexpr Case kCases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
       "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
       "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sha256Hex(c.input), c.sha256);
    EXPECT_EQ(sha512Hex(c.input), c.sha512);
    EXPECT_EQ(hexEncode(sha256(c.input)), c.sha256);
    EXPECT_EQ(hexEncode(sha512(c.input)), c.sha512);
    // The same digests from pieces: one byte, then the rest.
    Sha256 pieces256;
    Sha512 pieces512;
    // Both hashers are fed through their common base, so one loop body covers the two algorithms.
    for (PieceDigest* pieces : {static_cast<PieceDigest*>(&pieces256), static_cast<PieceDigest*>(&pieces512)}) {
      pieces->update(c.input.substr(0, 1));
      // substr(1) on an empty view would throw, so the empty input passes an empty piece twice.
      pieces->update(c.input.substr(c.input.empty() ? 0 : 1));
    }
    EXPECT_EQ(hexEncode(pieces256.finish()), c.sha256);
    EXPECT_EQ(hexEncode(pieces512.finish()), c.sha512);
    // A finished hasher starts afresh: the same input, the same digest.
    pieces256.update(c.input);
    EXPECT_EQ(hexEncode(pieces256.finish()), c.sha256);
  }
}

TEST(Digest, BinaryInputIsHashedWhole) {
  // An embedded NUL must not end the input.
  std::string withNul("a\0b", 3);
  EXPECT_NE(sha256Hex(withNul), sha256Hex("a"));
  EXPECT_EQ(sha256(withNul).size(), 32u);
  EXPECT_EQ(sha512(withNul).size(), 64u);
}

// RFC 8032, section 7.1, test 1 (empty message), and the same with one bit off.
TEST(Digest, Ed25519Verification) {
  const std::string key = hexDecodeForTest(
      "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  std::string signature = hexDecodeForTest(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(verifyEd25519(key, "", signature));
  EXPECT_FALSE(verifyEd25519(key, "x", signature));
  // A key of 31 bytes must be refused as such.
  EXPECT_FALSE(verifyEd25519(key.substr(1), "", signature));
  // Flips the lowest bit of the eleventh byte; the key and message are the valid ones again, so
  // this bit alone must make the check fail.
  signature[10] ^= 1;
  EXPECT_FALSE(verifyEd25519(key, "", signature));
}

}  // namespace
}  // namespace varnu::base
