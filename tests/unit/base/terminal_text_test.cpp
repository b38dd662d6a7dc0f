/*
 * Checks that terminalText keeps printable characters, newlines and tabs and puts U+FFFD in place
 * of the rest, including spaces other than the ASCII one. The Unicode helpers for counting and
 * trimming are tested alongside.
 */
#include "base/terminal_text.h"

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace varnu::base {
namespace {

// Built into the expected strings by concatenation, so the number of replacements can be read off.
constexpr const char* kR = "\uFFFD";

TEST(TerminalText, KeepsPrintableAndReplacesTheRest) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text", "plain text"},
      {"caf\u00e9 \u4e2d \U0001F600 \uFFFD", "caf\u00e9 \u4e2d \U0001F600 \uFFFD"},
      {"line one\n\tline two\n", "line one\n\tline two\n"},
      {"a\rb", std::string("a") + kR + "b"},
      {"\x1b[31mred", std::string(kR) + "[31mred"},
      {"nb\u00a0sp", std::string("nb") + kR + "sp"},
      {"zw\u200dj", std::string("zw") + kR + "j"},
      {"\u3000\u2028\u2029", std::string(kR) + kR + kR},
      {"\ue000", kR},                              // private use
      {"\U0010FFFF", kR},                          // unassigned
      {std::string("a\0b", 3), std::string("a") + kR + "b"},
      {"\x7f", kR},
      {"\xff\xfe", std::string(kR) + kR},          // each invalid byte once
      {"\xe4\xb8", std::string(kR) + kR},          // truncated sequence
      {"\xed\xa0\x80", std::string(kR) + kR + kR},  // surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(terminalText(c.in), c.want);
  }
}

TEST(Unicode, CountsCodePointsAndTrims) {
  // Three ASCII letters, one accented letter and one emoji are 5 code points but 9 bytes; a
  // malformed byte counts as one.
  EXPECT_EQ(codePointCount("caf\u00e9\U0001F600"), 5u);
  EXPECT_EQ(codePointCount("\xff\xfe"), 2u);
  EXPECT_EQ(trimSpace("\u3000 \t word  \r\n"), "word");
  // A malformed byte is not white space, so trimming stops at it.
  EXPECT_EQ(trimSpace(" \xff "), "\xff");
  EXPECT_EQ(trimSpace("   "), "");
}

}  // namespace
}  // namespace varnu::base
