// Message digests over OpenSSL: SHA-256 (project keys, review targets) and
// SHA-512 (package integrity), as raw bytes or lower-case hexadecimal.
//
//   std::string key = sha256Hex(lowerPath(canonicalRoot));   // 64 digits
//
// The digests fail only when the library cannot allocate memory; they then
// return an empty text, which matches no digest a caller compares with.
#pragma once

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

}  // namespace varnu::base
