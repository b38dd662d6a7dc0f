#include "base/quote.h"

#include <gtest/gtest.h>

namespace varnu::base {
namespace {

TEST(Quote, MatchesTheEscapingRules) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"src/app.py", R"("src/app.py")"},
      {"a \"b\" \\c", R"("a \"b\" \\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xff" "a\xc3", R"("\xffa\xc3")"},          // invalid bytes one by one
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},       // an encoded surrogate is invalid
      {"\xc0\xaf", R"("\xc0\xaf")"},               // overlong form
      {"caf\u00e9 \u4e2d \U0001F600", "\"caf\u00e9 \u4e2d \U0001F600\""},
      {"\u00a0\u200b\u2028", R"("\u00a0\u200b\u2028")"},  // spaces and formats escape
      {"\u00ad", R"("\u00ad")"},                   // soft hyphen is a format character
      {"\U000E0001", R"("\U000e0001")"},           // tag character above the BMP
      {"\U0010FFFF", R"("\U0010ffff")"},           // unassigned
      {"\uFFFD", "\"\uFFFD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(quote(c.in), c.want);
  }
}

}  // namespace
}  // namespace varnu::base
