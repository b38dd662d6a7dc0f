// Secure random identifiers and the byte codecs they use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnu::base {

// `count` bytes from the kernel's secure random source.
Result<std::string> secureRandomBytes(size_t count);

// 32 lower-case hexadecimal digits of 16 secure random bytes (batch identifiers).
Result<std::string> randomHexID();
// 26 characters of the RFC 4648 base32 alphabet from 16 secure random bytes
// (review and request identifiers).
Result<std::string> randomBase32ID();

std::string hexEncode(std::string_view bytes);
// Appends the low `digits` hexadecimal digits of `v`, most significant first,
// in lower case unless `upperCase`.
void appendHex(std::string& out, uint32_t v, int digits, bool upperCase = false);
// Which letters isHexDigits accepts: either case where records written by
// hand or by another tool may use capitals; lower case only for forms that
// are compared as text (digests, the random parts of names).
enum class HexCase { kEither, kLower };
// True when `text` is exactly `digits` hexadecimal digits.
bool isHexDigits(std::string_view text, size_t digits, HexCase letters = HexCase::kEither);
// RFC 4648 base32 without padding.
std::string base32Encode(std::string_view bytes);

}  // namespace varnu::base
