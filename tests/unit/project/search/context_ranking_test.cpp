// rankFile's arithmetic and ties, and SuggestContext over real folders.
#include "project/search/context_ranking.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace varnu::project {
namespace {

const base::Context kBg = base::Context::background();

TEST(RankFile, ScoresTheBestWindow) {
  contextTerms t = parseContextTerms("fix retryDelay");
  // The text contains retrydelay, retry and delay but not fix, so three words count: 36 + 15 + 3 +
  // 16 = 70.
  std::string text = "package x\n\nfunc a() {\n  retryDelay := 3\n}\n";
  rankedContext r = t.rankFile(kBg, "a.go", text);
  // 12*3 (U) + 5*3 (W) + 0 (P) + 3 (M) + 16 (name) + 0 (not named)
  EXPECT_EQ(r.score, 70);
  EXPECT_EQ(r.nameScore, 16);
  EXPECT_EQ(r.match.Match.Line, 4);
  EXPECT_EQ(r.match.StartLine, 1);
  EXPECT_EQ(r.match.EndLine, 5);
  EXPECT_EQ(r.match.Terms, (std::vector<std::string>{"retrydelay", "retry", "delay"}));
  EXPECT_EQ(r.match.Match.Snippet, "retryDelay := 3");
  EXPECT_TRUE(r.match.Match.Selectable);

  // On a comment line the name counts 8 instead of 16, so the total falls from 70 to 62.
  rankedContext comment = t.rankFile(kBg, "a.go", "x\n// retryDelay here\n");
  EXPECT_EQ(comment.nameScore, 8);
  EXPECT_EQ(comment.score, 36 + 15 + 3 + 8);
}

TEST(RankFile, NameScoreOutranksScoreAndEarlierLinesWinTies) {
  contextTerms t = parseContextTerms("fix retryDelay");
  std::string gap(20, '\n');
  // Line 1 has three words and no name; line 22 has the name.
  rankedContext r = t.rankFile(kBg, "b.go", "retry delay fix" + gap + "\nretryDelay\n");
  EXPECT_EQ(r.match.Match.Line, 22);
  // Two equal lines: the first wins.
  rankedContext tie = t.rankFile(kBg, "b.go", "retry fix" + gap + "retry fix\n");
  // Both lines hold the same words and no name, so nothing but their position separates them.
  EXPECT_EQ(tie.match.Match.Line, 1);
}

TEST(RankFile, NamedFileAnchorsOnItsFirstTextLineAndLongWindowsShrink) {
  contextTerms t = parseContextTerms("look at docs/notes.txt");
  rankedContext named = t.rankFile(kBg, "docs/notes.txt", "\n   \nnothing relevant\nmore\n");
  EXPECT_TRUE(named.explicitPath);
  EXPECT_EQ(named.match.Match.Line, 3);
  // P holds "notes" (the stem is a word): 12 + 0 + 4 + 0 + 0 + 1.
  EXPECT_EQ(named.score, 17);

  contextTerms w = parseContextTerms("needle");
  std::string line(1000, 'x');
  std::string text;
  for (int i = 0; i < 20; ++i) text += (i == 10 ? "needle " + line : line) + "\n";
  rankedContext shrunk = w.rankFile(kBg, "big.txt", text);
  EXPECT_EQ(shrunk.match.StartLine, 11);
  EXPECT_EQ(shrunk.match.EndLine, 11);
  // A line above 12,288 bytes is never an anchor.
  rankedContext skipped = w.rankFile(kBg, "big.txt", "needle " + std::string(12288, 'y') + "\n");
  EXPECT_EQ(skipped.score, 0);
}

TEST(RankFile, FastAndFullPathsAgree) {
  // The same text ranked with and without the ASCII filter (the fold flag
  // forces every line through the tokenizer).
  contextTerms t = parseContextTerms("parse JSON value with 'decodeAll' in reader.go");
  std::string text =
      "package reader\n\n// decodeAll reads\nfunc decodeAll(r io.Reader) {}\n"
      "type jsonValue struct{}\nfunc ParseJSONValue() {}\n\tvalue := x // prefix\n"
      "ÉTÉ reader\n";
  // The task names reader.go, so the first path takes the named-file route and the second does
  // not. Both must give the same result with and without the filter.
  for (std::string path : {"reader.go", "pkg/other.go"}) {
    SCOPED_TRACE(path);
    rankedContext fast = t.rankFile(kBg, path, text, false);
    rankedContext full = t.rankFile(kBg, path, text, true);
    EXPECT_EQ(fast.score, full.score);
    EXPECT_EQ(fast.nameScore, full.nameScore);
    EXPECT_EQ(fast.match, full.match);
  }
}

TEST(RankFile, FastPathSkipsOnlyLinesWithoutAWordEdge) {
  // Each line alone, ranked with and without the filter: the filter drops an
  // occurrence only where no code word or identifier can start or end.
  const char* tasks[] = {
      "fix the retry delay in roundTrip when the Transport reuses an idle connection",
      "`round_trip` and 'HTTPServer' near JSON values",
  };
  const char* lines[] = {
      "background rounding prefix suffix strip",  // inside lower-case tokens
      "roundTrip RoundTrip ROUNDTrip roundtrip",  "round_trip _round trip_",
      "xRoundTrip a1Round x1round",               "HTTPServer httpServer HTTPSERVER",
      "parseJSONValue JSONvalues jsonValue2",     "retryDelay2 retryDELAY RETRY",
      "éround roundé ÉTÉround roundÉTÉ",          "Ωserver serverΩ σfix",
      "fixes fix. (idle) idle_connection",        "transportReuses reusesTransport",
      "aB Ab AB",                                 "closedServer closedserver",
      "JSONVéry ROUNDTé",
  };
  for (const char* task : tasks) {
    contextTerms t = parseContextTerms(task);
    for (const char* line : lines) {
      SCOPED_TRACE(std::string(task) + " | " + line);
      // The line under test is put second, behind a line without any task word. Only agreement of
      // the two routes is checked here; the exact scores are pinned in the tests above.
      const std::string text = std::string("x\n") + line + "\n";
      rankedContext fast = t.rankFile(kBg, "a.go", text, false);
      rankedContext full = t.rankFile(kBg, "a.go", text, true);
      EXPECT_EQ(fast.score, full.score);
      EXPECT_EQ(fast.nameScore, full.nameScore);
      EXPECT_EQ(fast.match, full.match);
    }
  }
}

TEST(SuggestContext, OrdersNamedFilesFirstThenScoreThenPath) {
  testing::TempDir dir;
  // a.go and b.go have the same text and so the same score, which leaves the path to decide. b.go
  // is written first so that creation order cannot give the expected result by chance.
  testing::writeFile(dir.path() + "/b.go", "func fetchUser() { retry() }\n");
  testing::writeFile(dir.path() + "/a.go", "func fetchUser() { retry() }\n");
  // The content shares no word with the task. The file comes first only because the task names it,
  // while empty.go gives no match at all.
  testing::writeFile(dir.path() + "/named.txt", "unrelated\n");
  testing::writeFile(dir.path() + "/empty.go", "");
  auto root = platform::RootDir::open(dir.path());
  ASSERT_TRUE(root);
  auto r = SuggestContext(kBg, *root, "retry fetchUser and named.txt");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->Matches.size(), 3u);
  EXPECT_EQ(r->Matches[0].Match.Path, "named.txt");
  EXPECT_EQ(r->Matches[1].Match.Path, "a.go");
  EXPECT_EQ(r->Matches[2].Match.Path, "b.go");
  EXPECT_FALSE(r->Limited);
}

TEST(SuggestContext, RefusesBadTasks) {
  testing::TempDir dir;
  auto root = platform::RootDir::open(dir.path());
  ASSERT_TRUE(root);
  // The first three tasks are refused as text: blank, one character too long, or with a control
  // character. The last two are valid text, but no searchable term is left in them.
  struct Case {
    std::string task, error;
  } cases[] = {
      {"   ", std::string(kBadTask)},
      {std::string(801, 'a'), std::string(kBadTask)},
      {"bad\x1b", std::string(kBadTask)},
      {"do it", std::string(kNoCodeTerm)},
      {"a ? !", std::string(kNoCodeTerm)},
  };
  for (const auto& c : cases) {
    auto r = SuggestContext(kBg, *root, c.task);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
  // Exactly 800 characters are still accepted. The folder is empty, so this also shows that
  // finding nothing is a success and not an error.
  EXPECT_TRUE(SuggestContext(kBg, *root, std::string(800, 'a')));
}

TEST(ContextMatch, JsonFormEmbedsTheSearchMatch) {
  ContextMatch m;
  m.Match = {"a.go", 3, "x", true};
  m.StartLine = 1;
  m.EndLine = 9;
  // The fields of the inner match appear at the top level, not under a key of their own. Terms
  // that were never set are written as null, while an empty importedBy or symbol is left out.
  EXPECT_EQ(base::encodeJson(m),
            R"({"path":"a.go","line":3,"snippet":"x","selectable":true,"startLine":1,)"
            R"("endLine":9,"terms":null})");
  m.ImportedBy = "b.ts";
  m.Symbol = "f";
  m.Terms = std::vector<std::string>{"t"};
  // Aggregate initialisation follows the order in which the fields are declared: matches, limited,
  // queries. Reordering them in the struct would break this line or change its meaning.
  ContextResult r{{m}, true, {"q"}};
  EXPECT_EQ(base::encodeJson(r),
            R"({"matches":[{"path":"a.go","line":3,"snippet":"x","selectable":true,)"
            R"("startLine":1,"endLine":9,"terms":["t"],"importedBy":"b.ts","symbol":"f"}],)"
            R"("limited":true,"queries":["q"]})");
}

}  // namespace
}  // namespace varnu::project
