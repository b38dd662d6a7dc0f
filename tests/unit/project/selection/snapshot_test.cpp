/*
 * Works on snapshots in memory, without touching the disk. excerpt cuts a line range out of a
 * whole file and keeps the full text with byte offsets, and withCandidate uses those offsets to
 * carry the selection over to an edited text. ValidateSource applies the limits to a path, its
 * content and its coordinates.
 */
#include "project/selection/snapshot.h"

#include <gtest/gtest.h>

#include "project/selection/paths.h"

namespace varnu::project {
namespace {

// Leaves the range and whole unset, as for a file selected in full. The mode is set so that the
// test can see excerpt pass it on.
Snapshot wholeFile(std::string path, std::string text) {
  Snapshot s;
  s.Path = std::move(path);
  s.Content = std::move(text);
  s.mode = 0640;
  return s;
}

TEST(Excerpt, CutsLinesAndKeepsOffsets) {
  struct Case {
    std::string text;
    int64_t start, end;
    std::string content;  // empty: the range is missing
  } cases[] = {
      {"one\ntwo\nthree", 3, 3, "three"},          // last line without newline
      {"one\ntwo\nthree", 1, 3, "one\ntwo\nthree"},
      {"one\ntwo\nthree\n", 2, 3, "two\nthree\n"},
      {"one\ntwo\nthree\n", 1, 1, "one\n"},
      {"\n\nx\n", 2, 2, "\n"},                     // an empty line is a line
      {"a\r\nb\r\n", 2, 2, "b\r\n"},
      {"one\ntwo\nthree", 3, 4, ""},
      {"one\ntwo\nthree\n", 4, 4, ""},             // no extra empty line after the last newline
      {"", 1, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.start) + "-" + std::to_string(c.end));
    Snapshot file = wholeFile("x", c.text);
    auto got = file.excerpt(c.start, c.end);
    if (c.content.empty()) {
      ASSERT_FALSE(got);
      // A range that is only partly present is refused in full: three lines do not satisfy 3-4.
      EXPECT_EQ(got.error().message(), "\"x\" does not contain lines " +
                                           std::to_string(c.start) + "\u2013" +
                                           std::to_string(c.end));
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Content, c.content);
    EXPECT_EQ(got->StartLine, c.start);
    EXPECT_EQ(got->EndLine, c.end);
    EXPECT_EQ(got->whole, c.text);
    EXPECT_EQ(got->whole.substr(got->start, got->end - got->start), got->Content);
    EXPECT_EQ(got->mode, 0640u);
    // A last line without a newline counts as well, so "three" is one line.
    EXPECT_EQ(lineCount(got->Content), c.end - c.start + 1);
  }
}

TEST(Excerpt, SelectedBytesAreLimited) {
  // 160 lines that total exactly 12,288 bytes pass; one more byte does not.
  std::string line(75, 'x');
  line += '\n';  // 76 bytes
  std::string exact;
  for (int i = 0; i < 159; ++i) exact += line;
  // 159 lines of 76 bytes make 12,084, so the last line needs 203 letters and a newline to reach
  // 12,288.
  exact += std::string(12288 - exact.size() - 1, 'y') + "\n";
  ASSERT_EQ(exact.size(), 12288u);
  ASSERT_EQ(lineCount(exact), 160);
  std::string tail = "after\n";

  auto ok = wholeFile("big.txt", exact + tail).excerpt(1, 160);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->Content.size(), 12288u);

  // The extra byte lengthens the first line and leaves the count at 160, so only the byte limit
  // can refuse it.
  std::string over = "z";
  over += exact;
  auto refused = wholeFile("big.txt", over + tail).excerpt(1, 160);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "\"big.txt\" has invalid source line coordinates");
}

TEST(WithCandidate, MovesTheEndOfTheSelection) {
  // The selection covers bytes 5 to 13 of 18, with "tail\n" after it. A candidate keeps the text
  // before and after, so the new end lies 5 bytes before the end of the candidate: 24 - 5 = 19,
  // which takes in three lines, 2 to 4.
  Snapshot sel = *wholeFile("a.py", "head\nold\nmid\ntail\n").excerpt(2, 3);
  Snapshot grown = sel.withCandidate("head\nnew\nlines\nmid\ntail\n");
  EXPECT_EQ(grown.Content, "new\nlines\nmid\n");
  EXPECT_EQ(grown.StartLine, 2);
  EXPECT_EQ(grown.EndLine, 4);
  EXPECT_EQ(grown.start, 5u);
  EXPECT_EQ(grown.whole, "head\nnew\nlines\nmid\ntail\n");

  Snapshot shrunk = sel.withCandidate("head\nx\ntail\n");
  EXPECT_EQ(shrunk.Content, "x\n");
  EXPECT_EQ(shrunk.EndLine, 2);

  Snapshot whole = wholeFile("a.py", "old\n").withCandidate("new\n");
  EXPECT_EQ(whole.Content, "new\n");
  EXPECT_FALSE(whole.HasRange());
  EXPECT_EQ(whole.whole, "");

  // A candidate that breaks the promise is clamped, never cut out of range.
  Snapshot broken = sel.withCandidate("h");
  EXPECT_LE(broken.end, broken.whole.size());
  EXPECT_LE(broken.start, broken.end);
}

TEST(ValidateSource, MessagesInOrder) {
  struct Case {
    std::string path, content;
    int64_t start, end;
    std::string error;  // empty: valid
  } cases[] = {
      {"a.py", "x\n", 0, 0, ""},
      {"a.py", "x\ny\n", 4, 5, ""},
      {"a.py", std::string(24576, 'x'), 0, 0, ""},
      {".env", "x", 0, 0, "cannot share path \".env\""},
      {".env", "\x1b", 9, 1, "cannot share path \".env\""},
      {"a.py", std::string(24577, 'x'), 0, 0,
       "\"a.py\" must contain UTF-8 text and be at most 24576 bytes"},
      {"a.py", "\u202e", 1, 1, "\"a.py\" must contain UTF-8 text and be at most 24576 bytes"},
      {"a.py", "x\n", 0, 1, "\"a.py\" has invalid source line coordinates"},
      {"a.py", "x\n", 2, 1, "\"a.py\" has invalid source line coordinates"},
      {"a.py", "x\ny\n", 1, 1, "\"a.py\" has invalid source line coordinates"},
      {"a.py", "", 1, 1, "\"a.py\" has invalid source line coordinates"},
      {"a.py", std::string(161, '\n'), 1, 161, "\"a.py\" has invalid source line coordinates"},
      {"a.py", std::string(12289, 'x'), 1, 1, "\"a.py\" has invalid source line coordinates"},
      {"a.py", std::string(12288, 'x'), 1, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto st = ValidateSource(c.path, c.content, c.start, c.end);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace varnu::project
