// Changed blocks and the ranges cut around them.
#include "project/git/changed_lines.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

namespace varnu::project {
namespace {

using varnu::testing::numbered;

std::string without(std::string text, std::string_view line) {
  text.erase(text.find(line), line.size());
  return text;
}

std::string replaced(std::string text, std::string_view line, std::string_view by) {
  text.replace(text.find(line), line.size(), by);
  return text;
}

TEST(GitTextLines, SplitsAfterLineFeedsWithCrLfAsLf) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(gitTextLines(""), Lines{});
  EXPECT_EQ(gitTextLines("\n"), (Lines{"\n"}));
  EXPECT_EQ(gitTextLines("a\r\nb"), (Lines{"a\n", "b"}));
  // Just the CR directly before the LF belongs to the line ending. The one inside the line and the
  // first of the two at its end stay as content.
  EXPECT_EQ(gitTextLines("a\rb\r\r\n"), (Lines{"a\rb\r\n"}));
  EXPECT_EQ(gitTextLines("a\n\nb\n"), (Lines{"a\n", "\n", "b\n"}));
}

TEST(GitLineChanges, Blocks) {
  struct Case {
    std::string name, oldText, newText;
    std::vector<lineChange> want;
  } cases[] = {
      {"one changed line", numbered(1, 100), replaced(numbered(1, 100), "line 50\n", "x\n"),
       {{50, 50, false}}},
      {"three lines deleted after line 40",
       numbered(1, 100),
       without(numbered(1, 100), "line 41\nline 42\nline 43\n"), {{41, 40, true}}},
      {"lines deleted at the end", numbered(1, 53), numbered(1, 50), {{51, 50, true}}},
      {"new file", "", numbered(1, 3), {{1, 3, false}}},
      {"emptied file", numbered(1, 3), "", {{1, 0, true}}},
      {"missing final line feed", numbered(1, 5), "line 1\nline 2\nline 3\nline 4\nline 5",
       {{5, 5, false}}},
      {"only CR LF became LF", "a\r\nb\r\n", "a\nb\n", {}},
      {"LF became CR LF", "a\nb\n", "a\r\nb\r\n", {}},
      {"three blocks", numbered(1, 30),
       replaced(replaced(without(numbered(1, 30), "line 10\n"), "line 20\n", "x\ny\n"),
                "line 3\n", "line 3\nnew\n"),
       {{4, 4, false}, {11, 10, true}, {20, 21, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gitLineChanges(c.oldText, c.newText), c.want);
  }
}

TEST(GitLineChanges, LargeMiddlesBecomeOneBlock) {
  // 2,001 x 2,000 differing lines pass 4,000,000 pairs: one block over the
  // whole new middle, even though line 1000 is unchanged in the middle.
  std::string a = "top\n", b = "top\n";
  // The "o" and "n" prefixes and the running numbers keep the lines from matching by chance, so
  // "mid" is the sole line the two middles share.
  for (int i = 0; i < 2001; ++i) a += (i == 1000 ? std::string("mid") : "o" + std::to_string(i)) + "\n";
  for (int i = 0; i < 2000; ++i) b += (i == 1000 ? std::string("mid") : "n" + std::to_string(i)) + "\n";
  EXPECT_EQ(gitLineChanges(a + "end\n", b + "end\n"), (std::vector<lineChange>{{2, 2001, false}}));
  // One line fewer and the matcher runs, finding the unchanged middle line.
  a.erase(a.rfind("o2000\n"));
  // 2,000 x 2,000 is exactly 4,000,000, so the limit itself is still allowed. The shared "mid"
  // then separates one block before it from one after it.
  EXPECT_EQ(gitLineChanges(a + "end\n", b + "end\n").size(), 2u);
}

Snapshot file(std::string text) {
  Snapshot s;
  s.Path = "src/app.py";
  s.Content = std::move(text);
  return s;
}

TEST(ChangedExcerpt, Ranges) {
  std::string longLine(12285, 'x');
  struct Case {
    std::string name;
    lineChange change;
    std::string text;
    int64_t line, first, last;
    std::string kind;
    bool limited;
  } cases[] = {
      {"changed line in the middle", {50, 50, false}, numbered(1, 100), 50, 47, 53,
       "Changed lines", false},
      {"removal after line 40", {41, 40, true}, numbered(1, 97), 41, 38, 44,
       "Near removed lines", false},
      {"removal at the end", {51, 50, true}, numbered(1, 50), 50, 47, 50, "Near removed lines",
       false},
      {"change at the start", {1, 2, false}, numbered(1, 10), 1, 1, 5, "Changed lines", false},
      {"300 new lines", {1, 300, false}, numbered(1, 300), 1, 1, 160, "Changed lines", true},
      {"range over 12,288 bytes falls back to the anchor line", {5, 5, false},
       "a\n" + longLine + "\nb\nc\nanchor\n", 5, 5, 5, "Changed lines", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    changedRange r = changedExcerpt(c.change, file(c.text));
    ASSERT_TRUE(r.match.has_value());
    EXPECT_EQ(r.match->Match.Path, "src/app.py");
    EXPECT_EQ(r.match->Match.Line, c.line);
    EXPECT_EQ(r.match->StartLine, c.first);
    EXPECT_EQ(r.match->EndLine, c.last);
    EXPECT_EQ(r.match->Change, c.kind);
    EXPECT_FALSE(r.match->Match.Selectable);
    EXPECT_EQ(r.limited, c.limited);
  }
}

// Each of these letters takes two bytes in UTF-8, so a cut counted in bytes would keep 90 of them,
// not 180. The tab and spaces around the line go before counting, and the ellipsis comes on top of
// the 180.
TEST(ChangedExcerpt, SnippetIsTheTrimmedAnchorLineCutAt180CodePoints) {
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\u00e9";
  changedRange r = changedExcerpt({2, 2, false}, file("a\n\t  " + wide + "  \nc\n"));
  ASSERT_TRUE(r.match.has_value());
  std::string want;
  for (int i = 0; i < 180; ++i) want += "\u00e9";
  EXPECT_EQ(r.match->Match.Snippet, want + "\u2026");
  r = changedExcerpt({1, 1, false}, file("  short  \n"));
  EXPECT_EQ(r.match->Match.Snippet, "short");
}

// With 13,000 bytes in the anchor line there is nothing smaller to fall back to. `limited` is what
// tells this apart from having nothing to show.
TEST(ChangedExcerpt, NoRangeWhenEvenTheAnchorLineIsTooLong) {
  changedRange r = changedExcerpt({2, 2, false}, file("a\n" + std::string(13000, 'x') + "\n"));
  EXPECT_FALSE(r.match.has_value());
  EXPECT_TRUE(r.limited);
}

}  // namespace
}  // namespace varnu::project
