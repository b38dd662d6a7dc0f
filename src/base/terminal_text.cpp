/*
 * Filters text one code point at a time, copying what may be shown and replacing the rest.
 */
#include "base/terminal_text.h"

#include "base/unicode.h"

namespace varnu::base {

std::string terminalText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {  // ASCII fast path
      if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
        out += static_cast<char>(c);
      } else {
        out += "\xEF\xBF\xBD";
      }
      s.remove_prefix(1);
      continue;
    }
    DecodedRune d = decodeRune(s);
    if (d.valid && isPrint(d.rune)) {
      out.append(s.substr(0, d.width));
    } else {
      out += "\xEF\xBF\xBD";
    }
    // An invalid byte has width 1, so the loop advances and each bad byte yields its own U+FFFD.
    s.remove_prefix(d.width);
  }
  return out;
}

}  // namespace varnu::base
