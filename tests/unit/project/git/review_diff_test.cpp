// The review diff: exact texts of the usual shapes, its limits, and hunks
// against Python's difflib.unified_diff over generated files.
#include "project/git/review.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "base/json_codec.h"
#include "project/git/changed_lines.h"
#include "support/fixtures.h"
#include "wire/review_text.h"

namespace varnu::project {
namespace {

using varnu::testing::numbered;

// Both texts pass through gitTextLines first, so the cases below can be written as whole files and
// still exercise CR LF, a missing final line feed and empty input.
reviewDiff diffOf(std::string_view oldName, std::string_view newName, std::string_view oldText,
                  std::string_view newText) {
  return unifiedReviewDiff(oldName, newName, gitTextLines(oldText), gitTextLines(newText));
}

TEST(UnifiedReviewDiff, UsualShapes) {
  std::string changed = numbered(1, 100);
  // The search string includes the line feed, so its 8 bytes are the whole line and the
  // replacement keeps the line count at 100.
  changed.replace(changed.find("line 50\n"), 8, "fifty\n");
  struct Case {
    std::string name, oldName, newName, oldText, newText, want;
  } cases[] = {
      {"one changed line of 100", "a/f", "b/f", numbered(1, 100), changed,
       "--- a/f\n+++ b/f\n@@ -47,7 +47,7 @@\n line 47\n line 48\n line 49\n-line 50\n+fifty\n"
       " line 51\n line 52\n line 53\n"},
      {"new file", "/dev/null", "b/f", "", "x\ny\n",
       "--- /dev/null\n+++ b/f\n@@ -0,0 +1,2 @@\n+x\n+y\n"},
      {"deleted file", "a/f", "/dev/null", "x\ny\n", "",
       "--- a/f\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-x\n-y\n"},
      {"new empty file", "/dev/null", "b/f", "", "", "--- /dev/null\n+++ b/f\n"},
      {"deleted empty file", "a/f", "/dev/null", "", "", "--- a/f\n+++ /dev/null\n"},
      {"unchanged", "a/f", "b/f", "x\n", "x\n", ""},
      {"only CR LF became LF", "a/f", "b/f", "x\r\ny\r\n", "x\ny\n", ""},
      {"neither side exists", "/dev/null", "/dev/null", "", "", ""},
      {"one line", "a/f", "b/f", "x\n", "y\n", "--- a/f\n+++ b/f\n@@ -1,1 +1,1 @@\n-x\n+y\n"},
      {"final line feed removed", "a/f", "b/f", "x\ny\n", "x\ny",
       "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n x\n-y\n+y\n\\ No newline at end of file\n"},
      {"line appended after a last line without LF", "a/f", "b/f", "x", "x\nz\n",
       "--- a/f\n+++ b/f\n@@ -1,1 +1,2 @@\n-x\n\\ No newline at end of file\n+x\n+z\n"},
      {"last line removed", "a/f", "b/f", numbered(1, 20),
       "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\n"
       "line 11\nline 12\nline 13\nline 14\nline 15\nline 16\nline 17\nline 18\nline 19\n",
       "--- a/f\n+++ b/f\n@@ -17,4 +17,3 @@\n line 17\n line 18\n line 19\n-line 20\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reviewDiff d = diffOf(c.oldName, c.newName, c.oldText, c.newText);
    // An empty diff has to be representable too; otherwise "nothing changed" could not be told
    // from "too large to show".
    EXPECT_TRUE(d.representable);
    EXPECT_EQ(d.text, c.want);
  }
}

TEST(UnifiedReviewDiff, SplitsHunksOnlyAfterMoreThanSixUnchangedLines) {
  std::string b = numbered(1, 30);
  // The trailing line feed keeps the pattern to one whole line. Replacing a line by a line leaves
  // old and new numbering equal, which is why both halves of each hunk header match.
  b.replace(b.find("line 5\n"), 7, "five\n");
  std::string seven = b, six = b;
  seven.replace(seven.find("line 13\n"), 8, "thirteen\n");  // 7 unchanged lines between
  six.replace(six.find("line 12\n"), 8, "twelve\n");        // 6 unchanged lines between
  reviewDiff split = diffOf("a/f", "b/f", numbered(1, 30), seven);
  reviewDiff joined = diffOf("a/f", "b/f", numbered(1, 30), six);
  EXPECT_NE(split.text.find("@@ -2,7 +2,7 @@"), std::string::npos) << split.text;
  EXPECT_NE(split.text.find("@@ -10,7 +10,7 @@"), std::string::npos) << split.text;
  EXPECT_NE(joined.text.find("@@ -2,14 +2,14 @@"), std::string::npos) << joined.text;
}

TEST(UnifiedReviewDiff, LimitsMakeAFileUnrepresentable) {
  // 8,500 bytes of diff text.
  std::string big;
  // The 400 lines come to 11,890 bytes, already over the limit before any plus signs or headers
  // are added.
  for (int i = 0; i < 400; ++i) big += "a rather long line number " + std::to_string(i) + "\n";
  EXPECT_FALSE(diffOf("/dev/null", "b/f", "", big).representable);
  // The cut at 8,000 bytes leaves 270 whole lines and a 10-byte piece. With 271 plus signs, 40
  // bytes of headers and the note about the missing newline, the diff is 8,340 bytes, so the limit
  // applies to the diff text and leaves room for this one.
  EXPECT_TRUE(diffOf("/dev/null", "b/f", "", big.substr(0, 8000)).representable);
  // 2,001 x 2,000 compared lines pass 4,000,000 pairs; the unchanged ends
  // around them do not count.
  std::string oldText = "same\n", newText = "same\n";
  for (int i = 0; i < 2001; ++i) oldText += "o" + std::to_string(i) + "\n";
  for (int i = 0; i < 2000; ++i) newText += "n" + std::to_string(i) + "\n";
  EXPECT_FALSE(diffOf("a/f", "b/f", oldText + numbered(1, 50), newText + numbered(1, 50))
                   .representable);
}

// The arguments are a zero-based half-open range, and the result is the one-based first line with
// the count: 46 to 53 becomes 47,7. An empty range is not shifted by one, so it names the line
// before the gap. A count of 1 is written out, where difflib would print the line number alone.
TEST(ReviewLineRange, EmptyAndOneLineRangesCarryTheirCount) {
  EXPECT_EQ(reviewLineRange(0, 0), "0,0");
  EXPECT_EQ(reviewLineRange(7, 7), "7,0");
  EXPECT_EQ(reviewLineRange(4, 5), "5,1");
  EXPECT_EQ(reviewLineRange(46, 53), "47,7");
}

// Digests are compared as strings elsewhere, so the lower-case hexadecimal form matters as much as
// the value.
TEST(ContentSHA256, KnownDigests) {
  EXPECT_EQ(contentSHA256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(contentSHA256("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Checks which request fields survive when a review finding is turned into an edit, then each
// reason for refusing. Reviewed paths are matched without regard to case, and the digests tie the
// fix to the exact text that was reviewed.
TEST(GitReviewFollowUp, PrepareEditTurnsAnEditIntoAFix) {
  Snapshot whole;
  whole.Path = "src/App.py";
  whole.Content = "a\nb\n";
  Snapshot range = whole;
  range.Path = "lib.py";
  range.Content = "y\n";
  range.StartLine = range.EndLine = 2;
  // For a selected range, Content holds just the excerpt while whole holds the full file. The
  // digest listed for lib.py is that of the full text, so the range is accepted only if the full
  // text is what gets hashed.
  range.whole = "x\ny\n";
  GitReviewFollowUp follow{{{"src/app.py", contentSHA256("a\nb\n")},
                            {"lib.py", contentSHA256("x\ny\n")}},
                           "  Check the bounds.\r\n"};
  wire::Request edit;
  edit.Mode = "edit-project";
  edit.Prompt = "fix it";
  edit.History = {{"user", "q"}};
  edit.WorkbenchNotes = "notes";
  edit.RepositoryGuidance = {{"AGENTS.md", "x", 0, 0}};
  // PrepareEdit changes the request in place, so the success case works on a copy and leaves edit
  // intact for the refusals below.
  wire::Request fixed = edit;
  ASSERT_TRUE(follow.PrepareEdit(fixed, {whole, range}));
  EXPECT_EQ(fixed.ReviewFinding, "Check the bounds.");
  EXPECT_EQ(fixed.Prompt, "fix it");
  // Earlier conversation, notes and guidance are dropped, while the prompt stays, so the fix rests
  // on the finding and the selected files.
  EXPECT_TRUE(fixed.History.empty());
  EXPECT_TRUE(fixed.WorkbenchNotes.empty());
  EXPECT_TRUE(fixed.RepositoryGuidance.empty());

  Snapshot changed = whole;
  // One letter changes case and the length stays the same; content is compared exactly, unlike
  // paths.
  changed.Content = "a\nB\n";
  Snapshot other = whole;
  other.Path = "other.py";
  wire::Request withNewFile = edit;
  withNewFile.NewFiles = {"n.py"};
  wire::Request question = edit;
  question.Mode = "code";
  GitReviewFollowUp emptyFinding = follow;
  emptyFinding.Finding = " \n";
  // The follow-up is held by reference, so the objects named in the table must outlive it. The
  // request is held by value because each call may write to it.
  struct Case {
    std::string name;
    const GitReviewFollowUp& follow;
    wire::Request request;
    std::vector<Snapshot> snapshots;
    std::string error;
  } cases[] = {
      {"no snapshot", follow, edit, {}, std::string(kBadFixSelection)},
      {"five snapshots", follow, edit, {whole, whole, whole, whole, whole},
       std::string(kBadFixSelection)},
      {"new files", follow, withNewFile, {whole}, std::string(kBadFixSelection)},
      {"not an edit", follow, question, {whole}, std::string(kBadFixSelection)},
      {"empty finding", emptyFinding, edit, {whole}, std::string(wire::kBadReviewFinding)},
      {"not reviewed", follow, edit, {other},
       "\"other.py\" was outside the reviewed files. Select paths from the Git review"},
      {"changed since", follow, edit, {changed},
       "\"src/App.py\" changed after the Git preview. Review the current diff before "
       "proposing a fix"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Status s = c.follow.PrepareEdit(c.request, c.snapshots);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.error);
    // A refused request must not carry a finding, or a caller could send it on as if it had been
    // prepared.
    EXPECT_TRUE(c.request.ReviewFinding.empty());
  }
}

// The differential test.

struct diffCase {
  std::string OldName, NewName, Old, New;
  // The field names are the agreement with the Python script that reads the cases, so a rename
  // here needs the same rename there. The function-local static builds the codec once, on first
  // use.
  static const base::RecordCodec<diffCase>& jsonCodec() {
    static const auto codec = base::RecordCodec<diffCase>("diffCase")
                                  .field("oldName", &diffCase::OldName)
                                  .field("newName", &diffCase::NewName)
                                  .field("old", &diffCase::Old)
                                  .field("new", &diffCase::New);
    return codec;
  }
};

struct diffAnswer {
  bool Ok = false;
  std::string Diff;
  // Not compared with anything; it only counts how many cases the junk heuristic affected.
  bool JunkMatters = false;
  static const base::RecordCodec<diffAnswer>& jsonCodec() {
    static const auto codec = base::RecordCodec<diffAnswer>("diffAnswer")
                                  .field("ok", &diffAnswer::Ok)
                                  .field("diff", &diffAnswer::Diff)
                                  .field("junkMatters", &diffAnswer::JunkMatters);
    return codec;
  }
};

// Produces random but repeatable texts. All draws come from one seeded engine, so an added or
// removed call shifts every case generated after it.
class TextGenerator {
 public:
  explicit TextGenerator(uint32_t seed) : rng_(seed) {}
  // n must be at least 1, since 0 would wrap n - 1 to the largest size_t. That is why lines may be
  // called with distinct 0 only for source-like text, where that argument is not read.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // Lines from a small vocabulary, or source-like lines where blank lines,
  // braces and returns recur often enough to be popular from 200 lines on.
  std::vector<std::string> lines(size_t n, size_t distinct, bool sourceLike) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
      if (sourceLike) {
        // Blank lines, braces and returns each take about a sixth of the lines. In 200 lines that
        // is some 33 copies, well over difflib's threshold of about one percent. The other half
        // are calls with numbers below n, which repeat far less.
        switch (below(6)) {
          case 0: out.push_back(""); break;
          case 1: out.push_back("}"); break;
          case 2: out.push_back("    return nil"); break;
          default: out.push_back("    call(" + std::to_string(below(n)) + ")");
        }
      } else {
        out.push_back("v" + std::to_string(below(distinct)));
      }
    }
    return out;
  }

  // Touches about one line in every. A touched line is dropped, replaced by a new one, replaced by
  // a brace or preceded by a new one with equal chance, so the expected length stays that of the
  // input. The fresh_ counter keeps new lines from matching each other.
  std::vector<std::string> edit(const std::vector<std::string>& a, size_t every) {
    std::vector<std::string> out;
    for (const std::string& line : a) {
      if (below(every) != 0) {
        out.push_back(line);
        continue;
      }
      switch (below(4)) {
        case 0: break;
        case 1: out.push_back("changed " + std::to_string(fresh_++)); break;
        case 2: out.push_back("}"); break;
        case 3:
          out.push_back("added " + std::to_string(fresh_++));
          out.push_back(line);
          break;
      }
    }
    return out;
  }

  // The lines joined with LF (or CR LF), with or without a final line end.
  std::string text(const std::vector<std::string>& lines, bool crlf, bool finalEnd) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
      out += lines[i];
      // An empty list gives an empty text even when finalEnd is set. If the last line is empty and
      // finalEnd is not set, the text simply ends with the previous line's end.
      if (i + 1 < lines.size() || finalEnd) out += crlf ? "\r\n" : "\n";
    }
    return out;
  }

 private:
  std::mt19937 rng_;
  size_t fresh_ = 0;
};

// Unused when the build has no VARNU_PYTHON3, because the test then skips before calling it.
[[maybe_unused]] std::vector<diffCase> generatedCases() {
  TextGenerator g(61);
  std::vector<diffCase> cases;
  auto add = [&](std::string oldName, std::string newName, std::string a, std::string b) {
    cases.push_back({std::move(oldName), std::move(newName), std::move(a), std::move(b)});
  };
  for (int i = 0; i < 150; ++i) {
    const bool source = i % 3 == 0;
    // The first 100 cases stay under 40 lines; the other 50 may reach 259, so some cross the 200
    // lines where difflib starts to treat popular lines as junk.
    auto a = g.lines(g.below(i < 100 ? 40 : 260), 1 + g.below(12), source);
    // Every fifth case compares two unrelated texts instead of a text with its edited form.
    auto b = i % 5 == 0 ? g.lines(g.below(40), 1 + g.below(12), source)
                        : g.edit(a, 2 + g.below(30));
    add("a/f", "b/f", g.text(a, i % 7 == 0, g.below(4) != 0), g.text(b, i % 11 == 0, g.below(4) != 0));
  }
  for (int i = 0; i < 12; ++i) {  // long source-like files with few edits
    auto a = g.lines(220 + g.below(200), 0, true);
    add("a/f", "b/f", g.text(a, false, true), g.text(g.edit(a, 25 + g.below(40)), false, true));
  }
  for (int i = 0; i < 6; ++i) {
    auto a = g.lines(g.below(20), 8, false);
    add("/dev/null", "b/new", "", g.text(a, false, i % 2 == 0));
    add("a/gone", "/dev/null", g.text(a, false, true), "");
  }
  for (int i = 0; i < 4; ++i) {  // diffs over 8,500 bytes
    auto a = g.lines(300 + g.below(100), 0, true);
    // Half the lines are edited, and the suffix added below then leaves no new line equal to an
    // old one, so both files land in the diff in full.
    auto b = g.edit(a, 2);
    for (std::string& line : b) line += " // with a longer comment";
    add("a/f", "b/f", g.text(a, false, true), g.text(b, false, true));
  }
  add("/dev/null", "b/empty", "", "");
  add("a/f", "b/f", "same\n", "same\n");
  return cases;
}

TEST(UnifiedReviewDiff, AgreesWithDifflibUnifiedDiff) {
#ifndef VARNU_PYTHON3
  GTEST_SKIP() << "the difflib reference needs the build machine's python3, which this "
                  "test program cannot start";
#else
  const std::vector<diffCase> cases = generatedCases();
  testing::TempDir dir;
  const std::string in = dir.path() + "/cases.json", outPath = dir.path() + "/answers.json";
  testing::writeFile(in, base::encodeJson(cases));
  const std::string command = std::string("'") + VARNU_PYTHON3 + "' '" + UNIFIED_DIFF_REFERENCE +
                              "' '" + in + "' '" + outPath + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<diffAnswer> answers;
  ASSERT_TRUE(base::decodeJson(testing::readFile(outPath), answers));
  // Answers are matched to cases by position alone, so a different count would make every later
  // comparison meaningless.
  ASSERT_EQ(answers.size(), cases.size());

  size_t representable = 0, junkMatters = 0, hunks = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const diffCase& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ":\n" + c.Old + "\n=>\n" + c.New);
    reviewDiff ours = diffOf(c.OldName, c.NewName, c.Old, c.New);
    ASSERT_EQ(ours.representable, answers[i].Ok);
    // The text is compared for refused files as well, so both sides must also agree on what they
    // return then.
    ASSERT_EQ(ours.text, answers[i].Diff);
    if (ours.representable) {
      ++representable;
      if (answers[i].JunkMatters) ++junkMatters;
      // The leading line feed ties the match to the start of a line. Content lines begin with a
      // space, plus, minus or backslash, so file text cannot be counted as a hunk header.
      for (size_t at = ours.text.find("\n@@ "); at != std::string::npos;
           at = ours.text.find("\n@@ ", at + 1)) {
        ++hunks;
      }
    }
  }
  // The set must reach every path: diffs of many hunks, files over the byte
  // limit, and files where the junk heuristic changes the hunks.
  EXPECT_GT(representable, cases.size() / 2);
  // At least one case must be refused, or the limit would go untested.
  EXPECT_LT(representable, cases.size());
  EXPECT_GT(junkMatters, 0u);
  EXPECT_GT(hunks, representable + representable / 2);
#endif
}

}  // namespace
}  // namespace varnu::project
