// Message digests over OpenSSL: SHA-256 (project keys, review targets,
// release archives) and SHA-512 (package integrity), as raw bytes or
// lower-case hexadecimal; and the Ed25519 check of signed release metadata.
//
//   std::string key = sha256Hex(lowerPath(canonicalRoot));   // 64 digits
//
// The digests cannot fail: the crypto library fails only when it cannot
// allocate memory, and that ends the program as any failed allocation does.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace varnu::base {

// The 32 bytes of the SHA-256 digest of `data`.
std::string sha256(std::string_view data);
// The same as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);

// The 64 bytes of the SHA-512 digest of `data`.
std::string sha512(std::string_view data);
// The same as 128 lower-case hexadecimal digits.
std::string sha512Hex(std::string_view data);

// A digest over data that arrives in pieces (a download checked while it is
// written, a file hashed without holding it whole): Sha256 or Sha512 below.
class PieceDigest {
 public:
  ~PieceDigest();
  PieceDigest(const PieceDigest&) = delete;
  PieceDigest& operator=(const PieceDigest&) = delete;

  void update(std::string_view data);
  // The raw digest of everything given (32 or 64 bytes); the hasher then
  // starts afresh.
  std::string finish();

 protected:
  enum class Algorithm { kSha256, kSha512 };
  explicit PieceDigest(Algorithm algorithm);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class Sha256 : public PieceDigest {
 public:
  Sha256() : PieceDigest(Algorithm::kSha256) {}
};

class Sha512 : public PieceDigest {
 public:
  Sha512() : PieceDigest(Algorithm::kSha512) {}
};

// True when `signature` is a valid Ed25519 signature (RFC 8032, plain: no
// context, no pre-hashing) of `message` under the 32-byte `publicKey`. A key
// or signature of the wrong length is simply not valid.
bool verifyEd25519(std::string_view publicKey, std::string_view message,
                   std::string_view signature);

}  // namespace varnu::base
