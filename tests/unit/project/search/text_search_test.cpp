// The text helpers against obviously correct versions, the snippet rule in
// code points, and Search over real folders.
#include "project/search/text_search.h"

#include <gtest/gtest.h>

#include <random>

#include "base/unicode.h"
#include "project/search/text.h"
#include "project/selection/paths.h"
#include "support/fixtures.h"

namespace varnu::project {
namespace {

const base::Context kBg = base::Context::background();

// Pieces are appended whole, the longest being three bytes, so the result may run up to two bytes
// past n.
std::string randomText(std::mt19937& rng, size_t n) {
  // The pieces mix ASCII, controls, valid multi-byte characters and broken bytes. No piece starts
  // with a continuation byte, so the lone \xC3 stays truncated whatever follows it, and one such
  // piece makes the whole text invalid.
  static const std::string pieces[] = {"a", "B", "k", "\xE2\x84\xAA", "\xC4\xB0", "\t", "\n",
                                       "\r", "\x01", "\x7F", "\xC2\x85", "\xE2\x80\xAE", "\xFF",
                                       "\xC3", "é", "Z", " ", "0", "_", "ab", "AB"};
  std::string out;
  while (out.size() < n) out += pieces[rng() % std::size(pieces)];
  return out;
}

TEST(TextHelpers, CheckTextAgreesWithValidContent) {
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::string text = randomText(rng, rng() % 80);
    // Mostly-ASCII texts exercise the 16- and 32-byte blocks.
    if (i % 2) text = std::string(rng() % 40, 'x') + text + std::string(rng() % 40, 'y');
    TextCheck c = checkText(text);
    SCOPED_TRACE(::testing::PrintToString(text));
    ASSERT_EQ(c.valid, validContent(text));
    // foldsToAscii is compared for valid text only; nothing here fixes its value when the check
    // fails.
    if (c.valid) {
      // These two code points lie outside ASCII but lower-case to "k" and "i", so a search that
      // folds only ASCII bytes would miss them.
      bool folds = text.find("\xE2\x84\xAA") != std::string::npos ||
                   text.find("\xC4\xB0") != std::string::npos;
      ASSERT_EQ(c.foldsToAscii, folds);
    }
  }
}

TEST(TextHelpers, FindAsciiFoldedAgreesWithLowerCasedFind) {
  std::mt19937 rng(11);
  const std::string needles[] = {"a", "ab", "abk", "b_0", "zz", "k\tk", "aab", "ba"};
  for (int i = 0; i < 3000; ++i) {
    std::string text = randomText(rng, rng() % 100);
    const std::string& needle = needles[rng() % std::size(needles)];
    // Folding byte by byte keeps the length, so an offset in the folded copy is the same offset in
    // the text. The needles are already lower case.
    std::string folded = text;
    for (char& c : folded) c = asciiLower(c);
    // The start may equal the text's size, where no needle can match any more.
    size_t from = text.empty() ? 0 : rng() % (text.size() + 1);
    SCOPED_TRACE(::testing::PrintToString(text) + " / " + needle);
    ASSERT_EQ(findAsciiFolded(text, needle, from), folded.find(needle, from));
  }
}

TEST(TextHelpers, CentredSnippetCountsCodePoints) {
  // 500 code points, two bytes each, numbered by their position.
  auto cp = [](size_t i) { return std::string(i % 2 ? "é" : "ü"); };
  std::string line;
  for (size_t i = 0; i < 500; ++i) line += cp(i);
  std::string want;
  // The window holds 180 code points, 35 of them before the hit: 300 - 35 = 265, and 265 + 180 =
  // 445. Text is cut at both ends, so both get an ellipsis.
  for (size_t i = 265; i < 445; ++i) want += cp(i);
  EXPECT_EQ(centredSnippet(line, 300), "\u2026" + want + "\u2026");
  std::string head;
  // A hit at 10 has fewer than 35 code points before it, so the window starts at 0 and still shows
  // 180.
  for (size_t i = 0; i < 180; ++i) head += cp(i);
  EXPECT_EQ(centredSnippet(line, 10), head + "\u2026");
  std::string tail;
  // Near the end the window slides back to stay full: 500 - 180 = 320.
  for (size_t i = 320; i < 500; ++i) tail += cp(i);
  EXPECT_EQ(centredSnippet(line, 499), "\u2026" + tail);
  std::string short180;
  for (size_t i = 0; i < 180; ++i) short180 += cp(i);
  // Exactly 180 code points fit uncut, so no ellipsis appears, although the text takes 360 bytes.
  EXPECT_EQ(centredSnippet(short180, 170), short180);
}

// Line i runs from starts[i] to starts[i + 1], so the last entry is the text's size. "a\nb" gives
// 0, 2, 3: two lines, the first including its line feed.
TEST(TextHelpers, LineStartsKeepLineFeedsAndDropAFinalEmptyPiece) {
  // Shared by all the cases, so lineStarts must replace what an earlier call left in it.
  std::vector<uint32_t> starts;
  struct Case {
    std::string text;
    std::vector<uint32_t> want;
  } cases[] = {{"", {0}}, {"a", {0, 1}}, {"a\n", {0, 2}}, {"a\nb", {0, 2, 3}},
               {std::string(40, '\n'), {}}};
  for (uint32_t i = 0; i <= 40; ++i) cases[4].want.push_back(i);
  for (const auto& c : cases) {
    lineStarts(c.text, starts);
    EXPECT_EQ(starts, c.want);
  }
}

class SearchFolder : public ::testing::Test {
 protected:
  void write(const std::string& rel, const std::string& content) {
    testing::writeFile(dir.path() + "/" + rel, content);
  }
  // Opens the folder anew for each query. A failure to open comes back as the same kind of error
  // as a refused query.
  base::Result<SearchResult> search(std::string_view q) {
    auto root = platform::RootDir::open(dir.path());
    if (!root) return base::Unexpected(root.error());
    return Search(kBg, *root, q);
  }
  testing::TempDir dir;
};

TEST_F(SearchFolder, PathAndLineHitsIgnoreCaseOnly) {
  write("src/retrymanager.go", "package x\n\tfunc  RetryManager()  \r\nnone\nretrymanagerX\n");
  auto r = search("  RETRYMANAGER ");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Matches, (std::vector<SearchMatch>{
                            {"src/retrymanager.go", 0, "", true},
                            {"src/retrymanager.go", 2, "func  RetryManager()", true},
                            {"src/retrymanager.go", 4, "retrymanagerX", true},
                        }));
  EXPECT_FALSE(r->Limited);
}

TEST_F(SearchFolder, NonAsciiQueriesAndFoldingCodePoints) {
  // U+212A KELVIN SIGN lower-cases to "k"; U+0130 to "i".
  write("a.txt", "\xE2\x84\xAA" "ey ÉTÉ\nKEY\n\xC4\xB0" "d été\n");
  auto r = search("key");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Matches.size(), 2u);
  EXPECT_EQ(r->Matches[0].Line, 1);
  EXPECT_EQ(r->Matches[1].Line, 2);
  r = search("été");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Matches.size(), 2u);
  // Matching folds case, but the snippet shows the line as written.
  EXPECT_EQ(r->Matches[1].Snippet, "\xC4\xB0" "d été");
  r = search("id");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Matches.size(), 1u);
  EXPECT_EQ(r->Matches[0].Line, 3);
}

TEST_F(SearchFolder, SelectableAndSizeLimits) {
  // "hit\n" takes four bytes, so the file is exactly 24576 bytes, the largest size still
  // selectable. One byte more is searched but cannot be selected.
  write("small.txt", "hit\n" + std::string(24576 - 4, 'x'));
  write("over.txt", "hit\n" + std::string(24577 - 4, 'x'));
  write("huge.txt", "hit\n" + std::string(600000, 'x'));
  // The explicit length keeps the NUL and what follows it. This file is found by its path alone,
  // not by its lines.
  write("hit-binary.dat", std::string("hit\0hit\n", 8));
  auto r = search("hit");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Matches, (std::vector<SearchMatch>{
                            {"hit-binary.dat", 0, "", false},
                            {"over.txt", 1, "hit", false},
                            {"small.txt", 1, "hit", true},
                        }))
      << "the huge file's line is never searched";
}

TEST_F(SearchFolder, ExactlyOneHundredMatchesAreLimited) {
  std::string lines;
  for (int i = 0; i < 60; ++i) lines += "match\n";
  write("a.txt", lines);
  write("b.txt", lines);
  auto r = search("match");
  ASSERT_TRUE(r);
  // The files hold 120 matching lines; all 60 of a.txt and the first 40 of b.txt fill the limit.
  EXPECT_EQ(r->Matches.size(), 100u);
  EXPECT_TRUE(r->Limited);
  EXPECT_EQ(r->Matches.back().Path, "b.txt");
  EXPECT_EQ(r->Matches.back().Line, 40);
}

TEST_F(SearchFolder, QueryRules) {
  EXPECT_TRUE(search(std::string(200, 'q')));
  // Two spaces fail because the query is trimmed before it is checked, which leaves nothing to
  // search for.
  for (std::string bad : {std::string(201, 'q'), std::string("  "), std::string("a\tb"),
                          std::string("a\nb"), std::string("a\x1b")}) {
    auto r = search(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "enter a single line of text up to 200 bytes");
  }
}

}  // namespace
}  // namespace varnu::project
