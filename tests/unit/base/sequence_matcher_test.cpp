/*
 * Compares SequenceMatcher with Python's difflib on generated lists of lines. generatedPairs
 * builds the inputs, caseFile writes each pair once without and once with autojunk, and an
 * external script turns that file into answers. render puts our results into the same five-line
 * form, and the test reads the answers strictly by position, so the order of pairs, autojunk
 * settings and answer lines must match on both sides. The remaining tests check that autojunk
 * makes a difference and that searches on one matcher do not influence each other.
 */
#include "base/sequence_matcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace varnu::base {
namespace {

struct Pair {
  std::string name;
  std::vector<std::string> a, b;
};

// The views point into the strings of the argument, which must outlive them.
std::vector<std::string_view> views(const std::vector<std::string>& lines) {
  return {lines.begin(), lines.end()};
}

std::string renderOps(const std::vector<Opcode>& codes) {
  std::string out;
  for (const Opcode& c : codes) {
    if (!out.empty()) out += ' ';
    out += std::string(opTagName(c.tag)) + ":" + std::to_string(c.i1) + "," +
           std::to_string(c.i2) + "," + std::to_string(c.j1) + "," + std::to_string(c.j2);
  }
  return out;
}

// Leaves out the separating space when there are no items, so an empty result is the bare head
// without a trailing blank.
std::string withItems(std::string head, const std::string& items) {
  return items.empty() ? head : head + " " + items;
}

// The five answers in the reference script's form.
std::vector<std::string> render(const Pair& p, bool autojunk) {
  std::vector<std::string_view> a = views(p.a), b = views(p.b);
  SequenceMatcher m(a, b, autojunk);
  std::vector<std::string> out;
  const Match l = m.findLongestMatch(0, a.size(), 0, b.size());
  out.push_back("longest " + std::to_string(l.a) + " " + std::to_string(l.b) + " " +
                std::to_string(l.size));
  std::string blocks = "blocks";
  for (const Match& x : m.matchingBlocks())
    blocks += " " + std::to_string(x.a) + "," + std::to_string(x.b) + "," + std::to_string(x.size);
  out.push_back(blocks);
  out.push_back(withItems("opcodes", renderOps(m.opcodes())));
  // The number is how many equal lines are kept around a change: 3 is difflib's default, and 0 is
  // the edge case without context.
  for (size_t n : {3, 0}) {
    std::string groups;
    for (const auto& g : m.groupedOpcodes(n)) groups += (groups.empty() ? "" : " | ") + renderOps(g);
    out.push_back(withItems("grouped" + std::to_string(n), groups));
  }
  return out;
}

class Generator {
 public:
  // The seed fixes the engine's sequence, but the standard library decides how a distribution maps
  // it to numbers. The pairs may therefore differ between platforms, which does no harm because
  // the reference answers are computed from the same generated file.
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // n must be at least 1: for 0, n - 1 wraps around and the range becomes all of size_t.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // `n` lines drawn from `distinct` different texts, of 6 to 60 bytes so
  // that every length class of the line hash is used.
  std::vector<std::string> lines(size_t n, size_t distinct) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
      const size_t k = below(distinct);
      out.push_back("line " + std::to_string(k) + std::string(k % 47, '.'));
    }
    return out;
  }

  // A copy of `a` with about one line in `every` deleted, replaced or preceded
  // by a new line.
  std::vector<std::string> edit(const std::vector<std::string>& a, size_t every) {
    std::vector<std::string> out;
    for (const std::string& line : a) {
      // Keeps a line unless the draw is 0, so with every = 4 about three lines in four stay as
      // they are.
      if (below(every) != 0) {
        out.push_back(line);
        continue;
      }
      switch (below(3)) {
        // Adding nothing deletes the line.
        case 0: break;
        // fresh_ is not reset between calls, so a new line does not equal one from an earlier edit
        // by the same generator.
        case 1: out.push_back("changed " + std::to_string(fresh_++)); break;
        case 2:
          out.push_back("added " + std::to_string(fresh_++));
          out.push_back(line);
          break;
      }
    }
    return out;
  }

  // Source-like text: unique lines with blank lines and braces that recur
  // often enough to be popular in 200 lines or more.
  std::vector<std::string> sourceLike(size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
      // Blank lines and braces each take about a fifth of the draws, some 40 in 200 lines, far
      // above the popularity limit of 3 there.
      switch (below(5)) {
        case 0: out.push_back(""); break;
        case 1: out.push_back("}"); break;
        default: out.push_back("statement " + std::to_string(below(n)));
      }
    }
    return out;
  }

 private:
  std::mt19937 rng_;
  size_t fresh_ = 0;
};

std::vector<Pair> generatedPairs() {
  // Later pairs depend on the draws made before them, so a case inserted in the middle changes the
  // generated ones behind it.
  Generator g(20240611);
  std::vector<Pair> pairs;
  auto add = [&](std::string name, std::vector<std::string> a, std::vector<std::string> b) {
    // The running number tells apart pairs that share a name when a failure is reported.
    pairs.push_back({name + " #" + std::to_string(pairs.size()), std::move(a), std::move(b)});
  };
  add("both empty", {}, {});
  add("empty a", {}, g.lines(5, 3));
  add("empty b", g.lines(5, 3), {});
  add("one line each, equal", {"x"}, {"x"});
  add("one line each, different", {"x"}, {"y"});
  for (int i = 0; i < 150; ++i) {
    // Both sides draw from the same pool, so they have lines in common; the 1 + keeps the pool
    // from being empty.
    const size_t distinct = 1 + g.below(30);
    add("random", g.lines(g.below(60), distinct), g.lines(g.below(60), distinct));
  }
  for (int i = 0; i < 60; ++i) {
    std::vector<std::string> a = g.lines(g.below(120), 1 + g.below(3));
    // Odd rounds compare a with an edited copy, even rounds with an independent draw from equally
    // few texts.
    add("repetitive", a, i % 2 ? g.edit(a, 4) : g.lines(g.below(120), 1 + g.below(3)));
  }
  for (int i = 0; i < 20; ++i) {
    std::vector<std::string> a = g.lines(g.below(80), 1000);
    add("identical", a, a);
    add("edited", a, g.edit(a, 2 + g.below(10)));
  }
  for (int i = 0; i < 20; ++i) {
    // Lengths run from 150 to 449, so they fall on both sides of the 200 lines at which popularity
    // starts to count.
    std::vector<std::string> a = g.sourceLike(150 + g.below(300));
    std::vector<std::string> b = g.edit(a, 5 + g.below(40));
    add("popular lines", a, b);
    // difflib looks for popular lines in the second sequence only, so swapping the sides is a
    // different case.
    add("popular lines, reversed", b, a);
  }
  {  // At 200 lines a line is popular above 3 occurrences: "x" (4) is, "y" (3)
     // is not. In a, their neighbours differ, so each must match on its own.
    std::vector<std::string> b = g.lines(200, 100000);
    for (size_t at : {10, 90, 150, 190}) b[at] = "x";
    for (size_t at : {60, 120, 170}) b[at] = "y";
    std::vector<std::string> a = b;
    for (size_t at : {10, 90, 150, 190, 60, 120, 170}) a[at - 1] = a[at + 1] = "changed";
    add("popularity threshold", a, b);
    // One line fewer puts b below the 200-line minimum, so "x" is no longer popular.
    b.pop_back();
    add("199 lines: no popular lines", a, b);
  }
  for (int i = 0; i < 6; ++i) {
    std::vector<std::string> a = g.lines(2000, 1500);
    add("large", a, g.edit(a, 20 + g.below(200)));
  }
  add("large, completely different", g.lines(2000, 100000),
      [&] {
        auto b = g.lines(2000, 100000);
        // Lines from the generator end in a digit or a dot, so with this suffix none can equal a
        // line of the other side.
        for (auto& line : b) line += " other";
        return b;
      }());
  return pairs;
}

std::string caseFile(const std::vector<Pair>& pairs) {
  std::string out;
  for (const Pair& p : pairs) {
    for (int autojunk : {0, 1}) {
      // The header gives both line counts, so empty lines need no marking, but a line must not
      // itself contain a newline.
      out += "case " + std::to_string(autojunk) + " " + std::to_string(p.a.size()) + " " +
             std::to_string(p.b.size()) + "\n";
      for (const auto& line : p.a) out += line + "\n";
      for (const auto& line : p.b) out += line + "\n";
    }
  }
  return out;
}

TEST(SequenceMatcher, AgreesWithDifflib) {
  const std::vector<Pair> pairs = generatedPairs();
  testing::TempDir dir;
  const std::string in = dir.path() + "/cases.txt", outPath = dir.path() + "/answers.txt";
  testing::writeFile(in, caseFile(pairs));
  const std::string command = std::string("'") + VARNU_PYTHON3 + "' '" + DIFFLIB_REFERENCE +
                              "' '" + in + "' '" + outPath + "'";
  // Stops here on failure, since there would be no answers to compare.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::istringstream answers(testing::readFile(outPath));
  size_t compared = 0;
  for (const Pair& p : pairs) {
    for (bool autojunk : {false, true}) {
      SCOPED_TRACE(p.name + (autojunk ? ", autojunk" : ", no autojunk") + ", " +
                   std::to_string(p.a.size()) + " x " + std::to_string(p.b.size()) + " lines");
      for (const std::string& ours : render(p, autojunk)) {
        std::string want;
        // Fails if the script wrote too few answers.
        ASSERT_TRUE(std::getline(answers, want));
        ASSERT_EQ(ours, want);
        ++compared;
      }
    }
  }
  // Two autojunk settings times the five lines of render: 304 pairs make 3040 comparisons.
  EXPECT_EQ(compared, pairs.size() * 2 * 5);
}

// The junk heuristic must matter in the popular-line pairs, or the
// comparison above would not tell autojunk on from off.
TEST(SequenceMatcher, PopularLinesChangeTheResult) {
  Generator g(7);
  std::vector<std::string> a = g.sourceLike(400), b = g.edit(a, 10);
  std::vector<std::string_view> av = views(a), bv = views(b);
  SequenceMatcher on(av, bv, true), off(av, bv, false);
  EXPECT_NE(on.matchingBlocks(), off.matchingBlocks());
}

TEST(SequenceMatcher, RepeatedCallsDoNotSeeEarlierRuns) {
  // The second search must not continue the run "p q" of the first one.
  std::vector<std::string_view> a = {"p", "q", "r"}, b = {"p", "q", "r"};
  SequenceMatcher m(a, b, false);
  EXPECT_EQ(m.findLongestMatch(0, 1, 0, 1), (Match{0, 0, 1}));
  EXPECT_EQ(m.findLongestMatch(1, 2, 1, 2), (Match{1, 1, 1}));
  // b starts at index 1 here, so "p" has no partner and the best match is "q r".
  EXPECT_EQ(m.findLongestMatch(0, 3, 1, 3), (Match{1, 1, 2}));
  // An empty range yields a match of size 0 at the start of both ranges.
  EXPECT_EQ(m.findLongestMatch(2, 2, 0, 3), (Match{2, 0, 0}));
}

}  // namespace
}  // namespace varnu::base
