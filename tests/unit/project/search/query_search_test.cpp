// Ranking files for the model's queries and choosing ranges that cover them.
#include "project/search/query_search.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace varnu::project {
namespace {

const base::Context kBg = base::Context::background();

TEST(RankQueryMatches, PathBitsLineBitsAndPosition) {
  std::vector<std::string> q = {"Server.go", "ListenAndServe", "tls"};
  std::vector<std::string> low = {"server.go", "listenandserve", "tls"};
  std::string text = "package http\n\n// ÉTÉ listenAndServe with TLS\nfunc x() {}\n";
  for (bool folds : {false, true}) {
    SCOPED_TRACE(folds);
    queryCandidate c = rankQueryMatches(kBg, "net/http/server.go", text, true, q, low, folds);
    EXPECT_EQ(c.score, 16 + 6);
    EXPECT_EQ(c.terms, 0b111);
    EXPECT_EQ(c.match.Match.Line, 3);
    EXPECT_EQ(c.match.StartLine, 1);
    EXPECT_EQ(c.match.EndLine, 4);
    EXPECT_EQ(c.match.Terms, q);
    EXPECT_EQ(c.match.Match.Snippet, "// ÉTÉ listenAndServe with TLS");
  }
  // A file named by a query ranks on its first non-blank line.
  queryCandidate named = rankQueryMatches(kBg, "server.go", "\n  \nplain\n", true, q, low);
  EXPECT_EQ(named.score, 16);
  EXPECT_EQ(named.match.Match.Line, 3);
  EXPECT_EQ(rankQueryMatches(kBg, "a.go", "nothing\n", true, q, low).score, 0);
  EXPECT_EQ(rankQueryMatches(kBg, "server.go", "", true, q, low).score, 0);
  EXPECT_EQ(rankQueryMatches(kBg, "server.go", "x", false, q, low).score, 0);
}

TEST(SearchContextQueries, CoversEachQueryThenFillsByScore) {
  testing::TempDir dir;
  auto write = [&](const std::string& p, const std::string& t) {
    testing::writeFile(dir.path() + "/" + p, t);
  };
  write("both.txt", "alpha beta\n");               // 6, covers 0 and 1
  write("gamma1.txt", "gamma\n");                  // 3, first for query 2
  write("gamma2.txt", "gamma\n");                  // 3
  write("alpha.txt", "alpha\n");                   // 3
  write("src/app/server.go", "package app\n");     // path query: 16
  auto root = platform::RootDir::open(dir.path());
  ASSERT_TRUE(root);
  auto r = SearchContextQueries(kBg, *root, {"alpha", "beta", "gamma", "./src/app/server.go"});
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> got;
  for (const auto& m : r->Matches) got.push_back(m.Match.Path);
  // By score: server.go 16, both 6, then alpha, gamma1, gamma2 at 3 in scan
  // order. Coverage: alpha -> both (which covers beta too), gamma -> gamma1,
  // the path -> server.go. Then the rest in that order.
  EXPECT_EQ(got, (std::vector<std::string>{"both.txt", "gamma1.txt", "src/app/server.go",
                                           "alpha.txt", "gamma2.txt"}));
  EXPECT_EQ(r->Queries.size(), 4u);
  EXPECT_FALSE(r->Limited);

  auto empty = SearchContextQueries(kBg, *root, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Matches.empty());
}

}  // namespace
}  // namespace varnu::project
