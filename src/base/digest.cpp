/*
 * Computes SHA-2 digests and checks Ed25519 signatures through OpenSSL. Whole strings go through
 * `digest`, while `PieceDigest` keeps a library context between updates. Digests are raw bytes
 * except from the Hex functions. A failed library call throws while hashing but reads as false in
 * the signature check.
 */
#include "base/digest.h"

#include <openssl/evp.h>

#include <memory>
#include <new>

#include "base/random.h"

namespace varnu::base {

namespace {

// The library's digest calls fail only when memory cannot be allocated.
void allocated(bool succeeded) {
  if (!succeeded) throw std::bad_alloc();
}

std::string digest(std::string_view data, const EVP_MD* type) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  allocated(EVP_Digest(data.data(), data.size(), out, &length, type, nullptr) == 1);
  // The length is passed because a digest may contain zero bytes; it is 32 for SHA-256 and 64 for
  // SHA-512.
  return std::string(reinterpret_cast<const char*>(out), length);
}

}  // namespace

std::string sha256(std::string_view data) { return digest(data, EVP_sha256()); }
std::string sha256Hex(std::string_view data) { return hexEncode(sha256(data)); }

std::string sha512(std::string_view data) { return digest(data, EVP_sha512()); }
std::string sha512Hex(std::string_view data) { return hexEncode(sha512(data)); }

// The member initialisers run before the constructor's body, so `md` exists when it is checked and
// started.
struct PieceDigest::State {
  explicit State(const EVP_MD* digestType) : type(digestType) {
    allocated(md != nullptr);
    start();
  }
  void start() { allocated(EVP_DigestInit_ex(md.get(), type, nullptr) == 1); }

  const EVP_MD* type;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

PieceDigest::PieceDigest(Algorithm algorithm)
    : state_(std::make_unique<State>(algorithm == Algorithm::kSha256 ? EVP_sha256()
                                                                     : EVP_sha512())) {}
PieceDigest::~PieceDigest() = default;

void PieceDigest::update(std::string_view data) {
  allocated(EVP_DigestUpdate(state_->md.get(), data.data(), data.size()) == 1);
}

std::string PieceDigest::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  allocated(EVP_DigestFinal_ex(state_->md.get(), out, &length) == 1);
  // A finished context takes no more data until it is initialised again. Restarting here lets the
  // same object digest the next message from an empty state.
  state_->start();
  return std::string(reinterpret_cast<const char*>(out), length);
}

bool verifyEd25519(std::string_view publicKey, std::string_view message,
                   std::string_view signature) {
  constexpr size_t kKeyBytes = 32, kSignatureBytes = 64;
  // Both must be raw bytes; hex or base64 text has the wrong length and is refused.
  if (publicKey.size() != kKeyBytes || signature.size() != kSignatureBytes) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(publicKey.data()),
                                  publicKey.size()),
      EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest type is given because Ed25519 does its own hashing, which is also why the message is
  // passed whole in one call.
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // Only 1 means a valid signature; errors can be negative, which would count as true without the
  // comparison.
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace varnu::base
