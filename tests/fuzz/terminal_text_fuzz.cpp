// Fuzzes the terminal sanitiser: its output is valid UTF-8 without control
// characters other than newline and tab, holds one code point for each code
// point or invalid byte of the input, and is left unchanged by a second pass.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/terminal_text.h"
#include "base/unicode.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace varnu::base;
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  std::string out = terminalText(input);

  FUZZ_CHECK(validUtf8(out));
  FUZZ_CHECK(codePointCount(out) == codePointCount(input));
  std::string_view rest = out;
  std::string_view in = input;
  while (!rest.empty()) {
    DecodedRune o = decodeRune(rest);
    DecodedRune i = decodeRune(in);
    FUZZ_CHECK(o.valid);
    FUZZ_CHECK(o.rune == '\n' || o.rune == '\t' || (o.rune >= 0x20 && o.rune != 0x7F));
    FUZZ_CHECK(o.rune == '\n' || o.rune == '\t' || isPrint(o.rune));
    // Each position keeps its code point or becomes U+FFFD.
    FUZZ_CHECK(o.rune == kReplacementChar || (i.valid && o.rune == i.rune));
    if (i.valid && (i.rune == '\n' || i.rune == '\t' || isPrint(i.rune))) {
      FUZZ_CHECK(o.rune == i.rune);
    }
    rest.remove_prefix(o.width);
    in.remove_prefix(i.width);
  }
  FUZZ_CHECK(in.empty());
  FUZZ_CHECK(terminalText(out) == out);
  return 0;
}
