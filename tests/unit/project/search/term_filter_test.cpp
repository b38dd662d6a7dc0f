// The term filter: the edge rules on small cases, and every vector path
// (AVX2 where the processor has it, SSE2, none) against the plain byte loop.
#include "project/search/term_filter.h"

#include <gtest/gtest.h>

#include <random>

#include "project/search/text.h"

namespace varnu::project {
namespace {

using Vectors = termFilter::Vectors;
constexpr Vectors kAllPaths[] = {Vectors::kBest, Vectors::kSse2, Vectors::kNone};

// Every occurrence find() reports from `from` on.
std::vector<size_t> occurrences(const termFilter& f, std::string_view text, size_t from = 0) {
  std::vector<size_t> out;
  for (size_t at = f.find(text, from); at != std::string_view::npos; at = f.find(text, at + 1)) {
    out.push_back(at);
  }
  return out;
}

TEST(TermFilter, OccurrencesNeedWordEdges) {
  struct Case {
    std::vector<std::string> terms;
    std::string text;
    std::vector<size_t> want;
  } cases[] = {
      {{"round"}, "background", {}},
      {{"round"}, "roundTrip", {0}},
      {{"round"}, "x = ROUND(y)", {4}},
      {{"trip"}, "roundTrip trips", {5}},  // "trips" goes on past the term
      {{"trip"}, "roundTrip trip_x", {5, 10}},
      {{"json"}, "parseJSONValue", {5}},
      {{"value"}, "parseJSONValue", {9}},
      {{"retry", "delay"}, "retry_delay\nRetryDelay", {0, 6, 12, 17}},
      {{"ab"}, "a", {}},
  };
  for (const Case& c : cases) {
    for (Vectors v : kAllPaths) {
      SCOPED_TRACE(c.text + " path " + std::to_string(static_cast<int>(v)));
      EXPECT_EQ(occurrences(termFilter(c.terms, v), c.text), c.want);
    }
  }
}

// Texts long enough for every vector loop, with terms planted across the
// 16- and 32-byte steps, in every case mix, beside letters, digits, marks
// and bytes of other scripts that may or may not end a word.
std::string plantedText(std::mt19937& rng, const std::vector<std::string>& terms, size_t size) {
  static constexpr std::string_view kFiller = "abcxyzQRST019_ .,(){}\n\t\xc3\xa9";
  std::string text;
  while (text.size() < size) {
    if (rng() % 6 == 0) {
      std::string term = terms[rng() % terms.size()];
      for (char& ch : term) {
        if (rng() % 3 == 0 && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      }
      text += term;
    } else {
      text += kFiller[rng() % kFiller.size()];
    }
  }
  return text;
}

TEST(TermFilter, EveryVectorPathFindsWhatTheByteLoopFinds) {
  const std::vector<std::vector<std::string>> termSets = {
      {"id"},
      {"retry", "delay", "loaduser"},
      // Sixteen terms are the most the SSE2 path compares; seventeen fall back.
      {"aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh", "ii", "jj", "kk", "ll", "mm", "nn", "oo",
       "pp"},
      {"aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh", "ii", "jj", "kk", "ll", "mm", "nn", "oo",
       "pp", "qq"},
      {"x9", "abc", "_under", "qrst"},
  };
  std::mt19937 rng(20240611);
  for (const auto& terms : termSets) {
    const termFilter plain(terms, Vectors::kNone);
    for (int round = 0; round < 40; ++round) {
      const std::string text = plantedText(rng, terms, 16 + rng() % 400);
      const size_t from = rng() % 40;
      const std::vector<size_t> want = occurrences(plain, text, from);
      std::vector<uint32_t> starts;
      lineStarts(text, starts);
      std::vector<unsigned char> wantMarked(starts.size() - 1, 0);
      const size_t first = plain.find(text, 0);
      plain.markLines(text, first, starts, wantMarked);
      for (Vectors v : {Vectors::kBest, Vectors::kSse2}) {
        SCOPED_TRACE(testing::Message() << terms.front() << " x" << terms.size() << " round "
                                        << round << " path " << static_cast<int>(v));
        const termFilter f(terms, v);
        ASSERT_EQ(occurrences(f, text, from), want);
        std::vector<unsigned char> marked(starts.size() - 1, 0);
        f.markLines(text, f.find(text, 0), starts, marked);
        ASSERT_EQ(marked, wantMarked);
      }
    }
  }
}

}  // namespace
}  // namespace varnu::project
