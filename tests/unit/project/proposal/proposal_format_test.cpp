/*
 * Turns made-up model replies into edit plans and checks either the plan or the exact error text.
 * Small builders make snapshots and JSON entries, reply() wraps the entries, and Proposal or
 * RepairProposal takes that text with the selected snapshots and the paths that may be created.
 * Most tests are tables run in a loop, where SCOPED_TRACE names the failing row. Expected messages
 * are compared in full, so rewording one in the parser means updating it here too.
 */
#include "project/proposal/proposal_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "project/selection/paths.h"
#include "project/selection/references.h"

namespace varnu::project {
namespace {

Snapshot wholeFile(std::string path, std::string content, uint32_t mode = 0644) {
  Snapshot s;
  s.Path = std::move(path);
  s.Content = std::move(content);
  s.mode = mode;
  return s;
}

// Lines count from 1 and both ends are included: 2 and 3 on "0\nx\ny\n9\n" select x and y. The
// bounds must exist in content, since the result is dereferenced even after EXPECT_TRUE has
// recorded a failure.
Snapshot lineRange(std::string path, std::string content, int64_t start, int64_t end) {
  auto s = wholeFile(std::move(path), std::move(content)).excerpt(start, end);
  EXPECT_TRUE(s) << s.error().message();
  return *s;
}

// Returns text with its surrounding quotes, so callers add none. Encoding lets test data hold
// quotes, line breaks and control bytes while the reply stays well-formed JSON, so a refusal comes
// from the value itself.
std::string json(std::string_view text) {
  std::string out;
  base::appendJsonString(out, text, false);
  return out;
}

// {"path":P,"find":F,"lines":[...]}
std::string matchEntry(std::string_view path, std::string_view find,
                       const std::vector<std::string>& lines) {
  // An empty vector yields "lines":[], the form that deletes the match.
  std::string out = "{\"path\":" + json(path) + ",\"find\":" + json(find) + ",\"lines\":[";
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "," : "") + json(lines[i]);
  return out + "]}";
}

// Replaces the whole selection. Adding find or lines to such an entry makes it invalid.
std::string contentEntry(std::string_view path, std::string_view content) {
  return "{\"path\":" + json(path) + ",\"content\":" + json(content) + "}";
}

// The entries are JSON already and are joined as they stand; only the summary is encoded here.
std::string reply(const std::vector<std::string>& entries, std::string_view summary = "s") {
  std::string out = "{\"summary\":" + json(summary) + ",\"files\":[";
  for (size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "]}";
}

const std::vector<Snapshot> kSelected = {wholeFile("a.py", "x = 1\ny = 2\n")};

TEST(Proposal, RefusesAnythingOutsideTheFormat) {
  // Valid by itself, so the rows that wrap or extend it fail only for the added text.
  const std::string ok = reply({matchEntry("a.py", "x = 1", {"x = 3"})});
  std::string nine;
  // All nine entries name one selected file, which keeps the limit of four changed files out of
  // play: the refusal is for the number of entries.
  for (int i = 0; i < 9; ++i) nine += std::string(i ? "," : "") + contentEntry("a.py", "z\n");
  // When a key is repeated the last value counts, so a files list followed by null is refused
  // here, while the next test accepts null followed by a list. The summary of 501 bytes is one
  // over the limit.
  const std::string refused[] = {
      "```\n" + ok + "\n```",
      "```JSON\n" + ok + "\n```",
      "```json\n" + ok + "\n```\nHope this helps.",
      "Here it is: " + ok,
      ok + " " + ok,
      ok + "\n}",
      R"({"summary":"s","files":[],"notes":"x"})",
      R"({"files":[{"path":"a.py","find":"x = 1","lines":["x = 3"],"why":"r"}]})",
      R"({"summary":"s"})",
      R"({"files":null})",
      R"({"files":[],"files":null})",
      "{\"files\":[" + nine + "]}",
      reply({}, std::string(501, 's')),
      reply({}, "bad \x1b[31m"),
      R"({"files":[{"path":5}]})",
      R"({"files":[{"path":"a.py","lines":"x"}]})",
      "[]",
      "null",
      R"({"files":[)",
      "",
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text.substr(0, 120));
    auto plan = Proposal(text, kSelected, {});
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message(), "the model did not return a valid edit. Try a smaller change");
  }
}

TEST(Proposal, AcceptsTheFormatsVariants) {
  const std::string edit = matchEntry("a.py", "x = 1", {"x = 3"});
  // The changes field counts changed files, not entries. A missing or null summary comes out as an
  // empty string, and an empty files list is a valid plan that changes nothing.
  struct Case {
    std::string name, text;
    size_t changes;
    std::string summary;
  } cases[] = {
      {"plain", reply({edit}), 1, "s"},
      {"json fence", "```json\n" + reply({edit}) + "\n```", 1, "s"},
      {"white space and blank lines around", "\n \t" + reply({edit}) + "\r\n\r\n\n", 1, "s"},
      {"fence with CR LF", "```json\r\n" + reply({edit}) + "\r\n```", 1, "s"},
      {"keys ignore case", R"({"Summary":"S","FILES":[{"Path":"a.py","FIND":"x = 1","Lines":["x = 3"]}]})",
       1, "S"},
      {"no files to change", R"({"files":[]})", 0, ""},
      {"null keys are absent", R"({"summary":null,"files":[{"path":"a.py","content":null,"find":"x = 1","lines":["x = 3"]}]})",
       1, ""},
      {"later key wins", R"({"files":null,"files":[]})", 0, ""},
      {"summary of 500 bytes", reply({}, std::string(500, 's')), 0, std::string(500, 's')},
      {"two files", reply({contentEntry("a.py", "1\n"), contentEntry("b.py", "2\n")}), 2, "s"},
  };
  const std::vector<Snapshot> selected = {wholeFile("a.py", "x = 1\ny = 2\n"),
                                          wholeFile("b.py", "b\n")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = Proposal(c.text, selected, {});
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->Changes.size(), c.changes);
    EXPECT_EQ(plan->Summary, c.summary);
    EXPECT_TRUE(plan->Moves.empty() && plan->Removals.empty() && plan->References.empty());
  }
  // Eight entries for one file are allowed; the ninth was refused above.
  std::vector<std::string> eight;
  // Each find leaves out the line break, so the one in the source survives and "v0 = 0\n" becomes
  // "w0\n". All eight entries end up in a single Change.
  std::string text, expected;
  for (int i = 0; i < 8; ++i) {
    std::string line = "v" + std::to_string(i) + " = " + std::to_string(i);
    text += line + "\n";
    expected += "w" + std::to_string(i) + "\n";
    eight.push_back(matchEntry("m.py", line, {"w" + std::to_string(i)}));
  }
  auto plan = Proposal(reply(eight), {wholeFile("m.py", text)}, {});
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->Changes.size(), 1u);
  EXPECT_EQ(plan->Changes[0].After, expected);
}

TEST(Proposal, Errors) {
  // Inserted below from begin() + 1, because selections already has its own a.py and the path
  // would otherwise be selected twice.
  const std::vector<Snapshot> five = {wholeFile("a.py", "a\n"), wholeFile("b.py", "b\n"),
                                      wholeFile("c.py", "c\n"), wholeFile("d.py", "d\n"),
                                      wholeFile("e.py", "e\n")};
  const std::string big(kRetainedFileLimit - 11, 'q');
  const std::vector<Snapshot> selections = {
      wholeFile("a.py", "x = 1\ny = 2\nz = 3\n"),
      lineRange("r.py", "x\n" + big + "\n", 1, 1),
      lineRange("s.py", "1\n2\n3\n", 2, 2),
  };
  // The newPaths field lists what the reply may create. Such a path needs one single entry, with
  // content or an empty find; any other path must be selected in exactly the same spelling, so
  // A.PY does not stand for a.py.
  struct Case {
    std::string name, text;
    std::vector<std::string> newPaths;
    // In the overlap row the two finds share one byte: in "x = 1\ny = 2" the first covers offsets
    // 0 to 6 and the second starts at 6. For s.py, 161 line breaks make 161 lines.
    std::string error;
  } cases[] = {
      {"bad new path", reply({}), {"a?.py"}, "invalid relative path for a new file: \"a?.py\""},
      {"two spellings",
       reply({matchEntry("a.py", "x = 1", {"x"}), matchEntry("A.py", "y = 2", {"y"})}), {},
       "the model used different spellings for the same path"},
      {"five files",
       reply({contentEntry("a.py", "1\n"), contentEntry("b.py", "1\n"), contentEntry("c.py", "1\n"),
              contentEntry("d.py", "1\n"), contentEntry("e.py", "1\n")}),
       {}, "an edit may change up to four files"},
      {"not selected", reply({contentEntry("other.py", "1\n")}), {},
       "the model tried to change a file you did not select"},
      {"selected in another case", reply({contentEntry("A.PY", "1\n")}), {},
       "the model tried to change a file you did not select"},
      {"whole replacement beside a match",
       reply({matchEntry("a.py", "x = 1", {"x"}), contentEntry("a.py", "1\n")}), {},
       "use a single whole-file replacement or separate unique matches for \"a.py\""},
      {"neither find nor content", R"({"files":[{"path":"a.py","lines":["x"]}]})", {},
       "use a single whole-file replacement or separate unique matches for \"a.py\""},
      {"content with lines", R"({"files":[{"path":"a.py","content":"1\n","lines":[]}]})", {},
       "use a single whole-file replacement or separate unique matches for \"a.py\""},
      {"find without lines", R"({"files":[{"path":"a.py","find":"x = 1"}]})", {},
       "the proposed replacement for \"a.py\" must contain separate text lines"},
      {"find with content", R"({"files":[{"path":"a.py","find":"x = 1","lines":[],"content":"1"}]})",
       {}, "the proposed replacement for \"a.py\" must contain separate text lines"},
      {"line break in a line", reply({matchEntry("a.py", "x = 1", {"x\ny"})}), {},
       "the proposed replacement for \"a.py\" must contain separate text lines"},
      {"carriage return in a line", reply({matchEntry("a.py", "x = 1", {"x\r"})}), {},
       "the proposed replacement for \"a.py\" must contain separate text lines"},
      {"creation with a match", reply({matchEntry("n.py", "x", {"y"})}), {"n.py"},
       "provide a single creation with an empty match for \"n.py\""},
      {"creation in two entries", reply({matchEntry("n.py", "", {"y"}), matchEntry("n.py", "", {"z"})}),
       {"n.py"}, "provide a single creation with an empty match for \"n.py\""},
      {"overlapping matches",
       reply({matchEntry("a.py", "x = 1\ny", {"a"}), matchEntry("a.py", "y = 2", {"b"})}), {},
       "the proposed matches overlap in \"a.py\""},
      {"empty result", reply({contentEntry("a.py", "")}), {},
       "proposed file contents did not pass validation"},
      {"control character", reply({contentEntry("a.py", "\x07\n")}), {},
       "proposed file contents did not pass validation"},
      {"whole file over 24,576 bytes", reply({contentEntry("a.py", std::string(kWholeFileLimit + 1, 'a'))}),
       {}, "proposed file contents did not pass validation"},
      {"new file over 24,576 bytes", reply({contentEntry("n.py", std::string(kWholeFileLimit + 1, 'a'))}),
       {"n.py"}, "proposed file contents did not pass validation"},
      {"selection over 160 lines", reply({contentEntry("s.py", std::string(161, '\n'))}), {},
       "replacement exceeds the limit for a line selection"},
      {"selection over 12,288 bytes", reply({contentEntry("s.py", std::string(kRangeContentLimit, 'a'))}),
       {}, "replacement exceeds the limit for a line selection"},
      {"file over 512 KiB", reply({contentEntry("r.py", "0123456789\n")}), {},
       "the changed file would exceed 512 KiB"},
  };
  std::vector<Snapshot> all = selections;
  all.insert(all.end(), five.begin() + 1, five.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = Proposal(c.text, all, c.newPaths);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message(), c.error);
    // A find that does not occur exactly once carries an EditMatchError, from which
    // matchRepairInstruction builds its text. These other failures must not look like one.
    EXPECT_EQ(base::errorAs<EditMatchError>(plan.error()), nullptr);
  }
}

TEST(Proposal, LimitsHoldAtTheBoundary) {
  // Exactly at each limit is accepted.
  const std::string big(kRetainedFileLimit - 12, 'q');
  // Here big is one byte shorter than in the error table, so the edited r.py has 11 + (limit - 12)
  // + 1 bytes, exactly the limit.
  const std::vector<Snapshot> selected = {
      wholeFile("w.py", "old\n"), lineRange("s.py", "1\n2\n3\n", 2, 2),
      lineRange("r.py", "x\n" + big + "\n", 1, 1)};
  // For s.py, 159 line breaks and an unterminated last line make 160 lines, and kRangeContentLimit
  // - 1 bytes leave room for the final line break that a selection regains.
  const std::string cases[] = {
      reply({contentEntry("w.py", std::string(kWholeFileLimit, 'a'))}),
      reply({contentEntry("n.py", std::string(kWholeFileLimit, 'a'))}),
      reply({contentEntry("s.py", std::string(159, '\n') + "last")}),
      reply({contentEntry("s.py", std::string(kRangeContentLimit - 1, 'a'))}),
      reply({contentEntry("r.py", "0123456789\n")}),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    auto plan = Proposal(text, selected, {"n.py"});
    ASSERT_TRUE(plan) << plan.error().message();
    ASSERT_EQ(plan->Changes.size(), 1u);
  }
}

TEST(Proposal, MatchErrorsCarryPathMatchAndRepetition) {
  // Occurrences may overlap, so "aa" is found in "aaa" at 0 and 1, and "x = 1" is also found
  // inside "xx = 1". An empty find on a selected file counts as missing, not repeated. If the
  // source uses CR LF throughout, the find is converted before the search and the error holds the
  // converted text; with mixed endings it stays as given.
  struct Case {
    std::string selected, find;
    bool repeated;
    std::string match;
  } cases[] = {
      {"x = 1\nxx = 1\n", "x = 1", true, "x = 1"},
      {"aaa\n", "aa", true, "aa"},
      {"abc\n", "zz", false, "zz"},
      {"abc\n", "", false, ""},
      {"  indented\n", "indented ", false, "indented "},
      {"a\r\nb\r\n", "a\nc", false, "a\r\nc"},
      {"a\nb\r\nc\n", "b\nc", false, "b\nc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected + "|" + c.find);
    auto plan = Proposal(reply({matchEntry("src/m.py", c.find, {"new"})}),
                         {wholeFile("src/m.py", c.selected)}, {});
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message(),
              "each proposed match for \"src/m.py\" must occur exactly once in the selected source");
    const auto* err = base::errorAs<EditMatchError>(plan.error());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Path, "src/m.py");
    EXPECT_EQ(err->Match, c.match);
    EXPECT_EQ(err->Repeated, c.repeated);
  }
}

TEST(Proposal, ReplacementsKeepLineEndingsAndSelections) {
  // The first row names the later match first, which must not affect the result. In the deletion
  // row the find includes the line break; without it an empty line would remain.
  struct Case {
    std::string name;
    Snapshot selected;
    std::vector<std::string> entries;
    // Chooses RepairProposal, which accepts line breaks inside one element of lines and gives them
    // the file's own endings.
    bool repair;
    std::string after, selection;
  } cases[] = {
      {"two matches of one file", wholeFile("a.py", "x = 1\ny = 2\nz = 3\n"),
       {matchEntry("a.py", "z = 3", {"z = 30"}), matchEntry("a.py", "x = 1", {"x = 10", "w = 0"})},
       false, "x = 10\nw = 0\ny = 2\nz = 30\n", ""},
      {"touching matches", wholeFile("a.py", "abcd\n"),
       {matchEntry("a.py", "ab", {"AB"}), matchEntry("a.py", "cd", {"CD"})}, false, "ABCD\n", ""},
      {"empty lines delete", wholeFile("a.py", "keep\ndrop\n"), {matchEntry("a.py", "drop\n", {})},
       false, "keep\n", ""},
      {"CR LF file: LF find matches and lines come back with CR LF",
       wholeFile("a.py", "a\r\nb\r\nc\r\n"), {matchEntry("a.py", "a\nb", {"A", "B", "B2"})}, false,
       "A\r\nB\r\nB2\r\nc\r\n", ""},
      {"mixed endings: find as given", wholeFile("a.py", "a\nb\r\nc\n"),
       {matchEntry("a.py", "a\nb", {"A", "B"})}, false, "A\nB\r\nc\n", ""},
      {"line selection regains its final newline", lineRange("l.py", "0\nx\ny\n9\n", 2, 3),
       {contentEntry("l.py", "z")}, false, "0\nz\n9\n", "l.py:2-2"},
      {"CR LF selection: a lone final CR becomes CR LF",
       lineRange("l.py", "0\r\nx\r\ny\r\n9\r\n", 2, 3), {contentEntry("l.py", "z\r")}, false,
       "0\r\nz\r\n9\r\n", "l.py:2-2"},
      {"line selection grows", lineRange("l.py", "0\nx\n9\n", 2, 2),
       {matchEntry("l.py", "x", {"x1", "x2", "x3"})}, false, "0\nx1\nx2\nx3\n9\n", "l.py:2-4"},
      {"repair mode folds line breaks inside lines", wholeFile("a.py", "a\r\nb\r\n"),
       {matchEntry("a.py", "a", {"A\r\nA2\nA3"})}, true, "A\r\nA2\r\nA3\r\nb\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = c.repair ? RepairProposal(reply(c.entries), {c.selected}, {})
                         : Proposal(reply(c.entries), {c.selected}, {});
    ASSERT_TRUE(plan) << plan.error().message();
    ASSERT_EQ(plan->Changes.size(), 1u);
    const Change& change = plan->Changes[0];
    EXPECT_EQ(change.After, c.after);
    EXPECT_EQ(change.Selection, c.selection);
    EXPECT_FALSE(change.Create);
    // The old side is always the whole file.
    EXPECT_EQ(change.Before.Content, c.selected.HasRange() ? c.selected.whole : c.selected.Content);
    // After covers the full file even when only a range was edited, so Before must drop the range
    // or the two sides would not line up.
    EXPECT_FALSE(change.Before.HasRange());
    EXPECT_EQ(change.Before.mode, c.selected.mode);
  }
}

TEST(Proposal, NormalAndRepairModesDifferOnlyInLineBreaks) {
  // One element holds two lines. Normal mode refuses it and repair mode splits it, but a CR
  // without LF is refused in repair mode as well.
  const std::string text = reply({matchEntry("a.py", "a", {"x\ny"})});
  EXPECT_FALSE(Proposal(text, {wholeFile("a.py", "a\n")}, {}));
  auto repaired = RepairProposal(text, {wholeFile("a.py", "a\n")}, {});
  ASSERT_TRUE(repaired) << repaired.error().message();
  EXPECT_EQ(repaired->Changes.at(0).After, "x\ny\n");

  auto lone = RepairProposal(reply({matchEntry("a.py", "a", {"x\ry"})}), {wholeFile("a.py", "a\n")}, {});
  ASSERT_FALSE(lone);
  EXPECT_EQ(lone.error().message(),
            "the proposed replacement for \"a.py\" contains an invalid line ending");
}

TEST(Proposal, CreationsAndUnchangedFiles) {
  // Lines are joined with line breaks and none is added at the end, so the empty last element is
  // what ends new.py with one. The two new files show both ways to create: an empty find and plain
  // content.
  auto plan = Proposal(
      reply({matchEntry("src/new.py", "", {"print(1)", ""}), contentEntry("a.py", "x = 1\ny = 2\n"),
             contentEntry("docs/n.md", "# N\n")},
            "Add files."),
      kSelected, {"src/new.py", "docs/n.md"});
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->Summary, "Add files.");
  ASSERT_EQ(plan->Changes.size(), 2u);  // a.py is unchanged and dropped
  EXPECT_EQ(plan->Changes[0].Path(), "src/new.py");
  EXPECT_TRUE(plan->Changes[0].Create);
  EXPECT_EQ(plan->Changes[0].After, "print(1)\n");
  // A created file has no old side: Before holds empty content and mode 0600, not the 0644 of the
  // selected snapshots.
  EXPECT_EQ(plan->Changes[0].Before.mode, 0600u);
  EXPECT_EQ(plan->Changes[0].Before.Content, "");
  EXPECT_EQ(plan->Changes[1].Path(), "docs/n.md");
  EXPECT_TRUE(plan->Changes[1].Create);

  // Replacing a match with itself leaves the file as it was, which gives a successful plan without
  // changes and not an error.
  auto same = Proposal(reply({matchEntry("a.py", "x = 1", {"x = 1"})}), kSelected, {});
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_TRUE(same->Changes.empty());
}

TEST(PreserveLineEndings, OnlyForConsistentCRLF) {
  // The reference decides and text is converted. An unterminated last line does not spoil
  // consistency, so "a\r\nb" counts as CR LF, but a single bare LF does. CR LF already in text is
  // not doubled, a lone CR is left alone, and an LF reference does not strip CR from text.
  struct Case {
    std::string reference, text, want;
  } cases[] = {
      {"a\r\nb\r\n", "x\ny", "x\r\ny"},
      {"a\r\nb", "x\r\ny\nz", "x\r\ny\r\nz"},
      {"a\r\nb\n", "x\ny", "x\ny"},
      {"a\nb\n", "x\r\ny", "x\r\ny"},
      {"no line end", "x\ny", "x\ny"},
      {"a\r\n", "", ""},
      {"a\r\n", "lone\rcr", "lone\rcr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference + "|" + c.text);
    EXPECT_EQ(preserveLineEndings(c.reference, c.text), c.want);
  }
}

}  // namespace
}  // namespace varnu::project
