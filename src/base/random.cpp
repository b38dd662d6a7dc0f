/*
 * Draws bytes from the system's secure random source and spells them as hexadecimal or base32
 * text; a failed draw is passed on as an error, so no identifier is made from it.
 */
#include "base/random.h"

#include "os/secure_random.h"

namespace varnu::base {

Result<std::string> secureRandomBytes(size_t count) {
  std::string out(count, '\0');
  if (int err = os::fillSecureRandom(out.data(), count); err != 0) {
    return base::fail(errnoError("read secure random bytes", err));
  }
  return out;
}

std::string hexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) appendHex(out, c, 2);
  return out;
}

void appendHex(std::string& out, uint32_t v, int digits, bool upperCase) {
  const char* hex = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  // Starts at the highest requested digit: 0xAB with two digits shifts by 4, then 0. Bits above
  // those digits are dropped, and digits must not exceed 8, the width of v.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(v >> shift) & 0xF];
}

bool isHexDigits(std::string_view text, size_t digits, HexCase letters) {
  if (text.size() != digits) return false;
  const bool capitals = letters == HexCase::kEither;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
               (capitals && c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string base32Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Old bits may fall off the top, since at most 12 are still pending here.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 0x1F];
      bits -= 5;
    }
  }
  // Leftover bits are padded with zeros on the right: the byte FF gives 7, then 111 becomes 11100,
  // or 4.
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 0x1F];
  return out;
}

Result<std::string> randomHexID() {
  return hexEncode(VARNU_TRY(secureRandomBytes(16)));
}

Result<std::string> randomBase32ID() {
  return base32Encode(VARNU_TRY(secureRandomBytes(16)));
}

}  // namespace varnu::base
