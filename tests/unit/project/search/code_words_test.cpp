// Code words, task parsing, word masks and name scores.
#include "project/search/code_words.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "project/search/context_ranking.h"

namespace varnu::project {
namespace {

// Each word is copied into a string, so the result does not depend on how long the visitor's view
// stays valid.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  forEachCodeWord(text, [&](std::string_view w) { out.emplace_back(w); });
  return out;
}

TEST(CodeWords, TokensAndInnerBoundaries) {
  // A token is reported in lower case, first whole and then in parts if it has inner boundaries. A
  // run of capitals gives its last letter to the next part, so HTTPServer yields http and server.
  // Digits stay with the letters before them and open no boundary, which keeps abc1Def whole. An
  // underscore separates tokens, so retry_delay has no joined form.
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"parseJSONValue", {"parsejsonvalue", "parse", "json", "value"}},
      {"retry_delay", {"retry", "delay"}},
      {"abc1Def", {"abc1def"}},
      {"HTTPServer x", {"httpserver", "http", "server", "x"}},
      {"ÉtéCafé naïve", {"étécafé", "été", "café", "naïve"}},
      {"a-b.c/d9", {"a", "b", "c", "d9"}},
      {"getURL2", {"geturl2", "get", "url2"}},
      {"", {}},
      {"__ ++", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(words(c.text), c.want);
  }
}

TEST(CodeWords, AWalkInsideAnotherKeepsBothWalksWhole) {
  // A visitor may tokenise each word again; the outer walk must still report
  // the parts of its camel-case tokens.
  std::vector<std::string> outer, inner;
  forEachCodeWord("parseJSON retryDelay", [&](std::string_view w) {
    outer.emplace_back(w);
    forEachCodeWord(w, [&](std::string_view x) { inner.emplace_back(x); });
  });
  EXPECT_EQ(outer, (std::vector<std::string>{"parsejson", "parse", "json", "retrydelay", "retry",
                                             "delay"}));
  // The words handed to the inner walk are already in lower case and have no inner boundaries.
  // Each one yields just itself, so both lists must be equal.
  EXPECT_EQ(inner, outer);
}

TEST(ContextTerms, ParsesPathsWordsAndNames) {
  contextTerms t = parseContextTerms("Fix retryDelay in src/net/client.go");
  // Of the path, only the file name without its extension adds a word: client is there, but src,
  // net and go are not.
  EXPECT_EQ(t.words, (std::vector<std::string>{"fix", "retrydelay", "retry", "delay", "client"}));
  EXPECT_EQ(t.paths, (std::map<std::string, std::string>{{"src/net/client.go",
                                                          "src/net/client.go"}}));
  ASSERT_EQ(t.names.size(), 1u);
  // Names are stored under their lower-case form. A camel-case name in plain text weighs 16, and
  // the same name in backticks weighs 36, as the next task shows.
  EXPECT_EQ(t.names.at("retrydelay"), 16);
  EXPECT_FALSE(t.limited);

  contextTerms quoted = parseContextTerms("Fix `retryDelay` in src/net/client.go");
  EXPECT_EQ(quoted.names.at("retrydelay"), 36);

  // Filler such as "please", "the" and "code" is dropped. A task made only of such words leaves
  // all three collections empty.
  contextTerms stop = parseContextTerms("please fix the code");
  EXPECT_EQ(stop.words, std::vector<std::string>{"fix"});
  contextTerms none = parseContextTerms("do it");
  EXPECT_TRUE(none.words.empty() && none.names.empty() && none.paths.empty());
}

TEST(ContextTerms, PathTermRules) {
  // The key of a path is its lower-case form and the value keeps the case of the task. In the last
  // row the line number is cut from the path, but 12 stays a word.
  struct Case {
    std::string task;
    std::map<std::string, std::string> paths;
    std::vector<std::string> words;
  } cases[] = {
      // Trailing full stops and a leading ./ go; backslashes become slashes.
      {"see .\\Src\\App.test.ts.", {{"src/app.test.ts", "Src/App.test.ts"}}, {"see", "app", "test"}},
      {"read README.md now", {{"readme.md", "README.md"}}, {"read", "readme", "now"}},
      // A secret-looking name is not a path term; its words stay.
      {"check .env please", {}, {"check", "env"}},
      {"open src/main.go:12", {{"src/main.go", "src/main.go"}}, {"open", "main", "12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.task);
    contextTerms t = parseContextTerms(c.task);
    EXPECT_EQ(t.paths, c.paths);
    EXPECT_EQ(t.words, c.words);
  }
}

TEST(ContextTerms, KeepsFortyEightWordsAndMarksTheRest) {
  std::string task;
  // The two letters come from i % 26 and i / 26, so all 60 words differ: 0 gives wordaa and 26
  // gives wordab. Repeated words would not reach the limit.
  for (int i = 0; i < 60; ++i) task += "word" + std::string(1, char('a' + i % 26)) +
                                       std::string(1, char('a' + i / 26)) + " ";
  contextTerms t = parseContextTerms(task);
  EXPECT_EQ(t.words.size(), 48u);
  EXPECT_TRUE(t.limited);
  // Word number i owns bit i of the mask. The 48th word therefore has bit 47, and all the bits fit
  // into 64.
  EXPECT_EQ(t.masks.at(t.words[47]), uint64_t{1} << 47);
}

TEST(ContextTerms, MaskAndNameScore) {
  contextTerms t = parseContextTerms("fix 'loadUser' retry_delay");
  // words: fix, loaduser, load, user, retry, delay
  EXPECT_EQ(t.mask("int retryDelay = loadUser()"),
            t.masks.at("retry") | t.masks.at("delay") | t.masks.at("loaduser") |
                t.masks.at("load") | t.masks.at("user"));
  EXPECT_EQ(t.mask("nothing here"), 0u);
  // Names are compared without regard to case, and the quoted one keeps its 36. They are compared
  // as whole identifiers, which is why retryDelay below does not count as retry_delay.
  EXPECT_EQ(t.nameScore("x = LOADUSER(1)"), 36);
  EXPECT_EQ(t.nameScore("retry_delay = 3"), 16);
  EXPECT_EQ(t.nameScore("retryDelay = 3"), 0);  // another identifier
}

}  // namespace
}  // namespace varnu::project
