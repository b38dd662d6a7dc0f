#include "base/digest.h"

#include <openssl/evp.h>

#include "base/random.h"

namespace varnu::base {

namespace {

std::string digest(std::string_view data, const EVP_MD* type) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out, &length, type, nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out), length);
}

}  // namespace

std::string sha256(std::string_view data) { return digest(data, EVP_sha256()); }
std::string sha256Hex(std::string_view data) { return hexEncode(sha256(data)); }

std::string sha512(std::string_view data) { return digest(data, EVP_sha512()); }
std::string sha512Hex(std::string_view data) { return hexEncode(sha512(data)); }

}  // namespace varnu::base
