// The text rules of the Git review.
#include "wire/review_text.h"

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace varnu::wire {
namespace {

// Refused are control characters other than tab and line feed, DEL, the C1 range, and the marks
// and overrides that change text direction. Several accepted values border those ranges: 0x7E and
// 0xA0 lie just outside DEL and C1, and 0x2065 comes right before 0x2066.
TEST(ReviewText, RefusedCodePoints) {
  for (char32_t r : {0x00u, 0x0Du, 0x1Bu, 0x1Fu, 0x7Fu, 0x85u, 0x9Fu, 0x061Cu, 0x200Eu,
                     0x200Fu, 0x202Au, 0x202Eu, 0x2066u, 0x2069u}) {
    SCOPED_TRACE(static_cast<uint32_t>(r));
    EXPECT_TRUE(invalidReviewRune(r));
  }
  for (char32_t r : {0x09u, 0x0Au, 0x20u, 0x7Eu, 0xA0u, 0x200Du, 0x2028u, 0x2065u, 0xFFFDu}) {
    SCOPED_TRACE(static_cast<uint32_t>(r));
    EXPECT_FALSE(invalidReviewRune(r));
  }
  EXPECT_TRUE(validReviewText("tab\tand line\n\u00e9"));
  EXPECT_FALSE(validReviewText("crlf\r\n"));
  EXPECT_FALSE(validReviewText("bad \xff byte"));
  EXPECT_FALSE(validReviewText("hidden \u202e"));
}

TEST(ReviewText, ValidateGitReview) {
  // This header is 16 bytes, so the padded cases add 8,484 and 8,485 characters to land on the
  // limit and one byte over it.
  const std::string patch = "--- a/x\n+++ b/x\n";
  struct Case {
    std::string name, patch, focus, error;
  } cases[] = {
      {"fine", patch, "look at errors", ""},
      {"patch of 8,500 bytes", patch + std::string(8500 - patch.size(), 'x'), "", ""},
      {"patch of 8,501 bytes", patch + std::string(8501 - patch.size(), 'x'), "",
       std::string(kBadReviewPatch)},
      {"no header", "+++ b/x\n", "", std::string(kBadReviewPatch)},
      {"carriage return", patch + "\r", "", std::string(kBadReviewPatch)},
      {"focus of 800 bytes", patch, std::string(800, 'f'), ""},
      {"focus of 801 bytes", patch, std::string(801, 'f'), std::string(kBadReviewFocus)},
      {"escape in the focus", patch, "\x1b[2J", std::string(kBadReviewFocus)},
      {"both wrong: the patch is reported", "", std::string(801, 'f'),
       std::string(kBadReviewPatch)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Status s = ValidateGitReview(c.patch, c.focus);
    EXPECT_EQ(s ? "" : s.error().message(), c.error);
  }
}

TEST(ReviewText, FindingExcerpt) {
  // The escape byte, the carriage return and the direction override are dropped, but the printable
  // [0m after the escape stays. The invalid byte becomes U+FFFD, and white space at both ends is
  // trimmed.
  EXPECT_EQ(ReviewFindingExcerpt("  fine\x1b[0m\r\n\u202e ok \xff \n"), "fine[0m\n ok \ufffd");

  // 5,000 bytes with two-byte characters: head and tail cut on boundaries.
  std::string answer;
  while (answer.size() < 5000) answer += "\u00e9" + std::to_string(answer.size() % 10);
  const std::string marker = "\n\n[Part of this previous reply was omitted to fit the context.]\n\n";
  std::string finding = ReviewFindingExcerpt(answer);
  // The marker takes 65 of the 2,048 bytes and leaves 1,983: 991 for the head and 992 for the
  // tail. Either side can come out shorter when its cut would split a character, hence the lower
  // bound.
  EXPECT_LE(finding.size(), 2048u);
  EXPECT_GE(finding.size(), 2045u);
  size_t at = finding.find(marker);
  ASSERT_NE(at, std::string::npos);
  EXPECT_LE(at, 991u);
  EXPECT_TRUE(base::validUtf8(finding));
  EXPECT_EQ(finding.substr(0, at), answer.substr(0, at));
  const std::string tail = finding.substr(at + marker.size());
  EXPECT_LE(tail.size(), 992u);
  EXPECT_EQ(answer.substr(answer.size() - tail.size()), tail);

  std::string exact(2048, 'x');
  EXPECT_EQ(ReviewFindingExcerpt(exact), exact);
  std::string over(2049, 'x');
  EXPECT_EQ(ReviewFindingExcerpt(over), std::string(991, 'x') + marker + std::string(992, 'x'));
}

TEST(ReviewText, NormalizeReviewFinding) {
  EXPECT_EQ(*NormalizeReviewFinding("  a\r\nb \n"), "a\nb");
  // Where the excerpt repairs its input, this function refuses it: text that is blank after
  // trimming, one byte over the limit, a carriage return without a line feed, a direction control.
  for (std::string bad : {std::string(" \r\n "), std::string(2049, 'x'), std::string("a\rb"),
                          std::string("\u2066x")}) {
    auto r = NormalizeReviewFinding(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "enter a review finding in up to 2,048 UTF-8 bytes of plain text");
  }
  EXPECT_TRUE(NormalizeReviewFinding(std::string(2048, 'x')));
}

}  // namespace
}  // namespace varnu::wire
