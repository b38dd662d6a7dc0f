/*
 * Checks the instructions built for a model after its edit was refused, because a find did not
 * occur exactly once or because the result had a syntax error. repairMatchAnchors turns a failed
 * find into nearby excerpts that are unique, and matchRepairInstruction offers them as options.
 * syntaxRepairInstruction works from a SyntaxError and quotes indented lines near the reported
 * one. The texts are compared word for word, so new wording needs new expectations here.
 */
#include "project/proposal/repair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnu::project {
namespace {

// A startLine above 0 imitates a selection whose Content begins at that line of the file; 0 stands
// for a whole file.
Snapshot file(std::string path, std::string content, int64_t startLine = 0) {
  Snapshot s;
  s.Path = std::move(path);
  s.Content = std::move(content);
  s.StartLine = startLine;
  return s;
}

TEST(SoleMatch, Cases) {
  // An empty text would fit at every position, so it does not count as a sole match.
  EXPECT_FALSE(soleMatch("abc", ""));
  EXPECT_TRUE(soleMatch("abc", "b"));
  EXPECT_FALSE(soleMatch("abc", "z"));
  EXPECT_FALSE(soleMatch("aaa", "aa"));  // overlapping occurrences count
  EXPECT_FALSE(soleMatch("x = 1\nxx = 1\n", "x = 1"));
  EXPECT_TRUE(soleMatch("aab", "ab"));
}

TEST(RepairMatchAnchors, Cases) {
  // After eleven bare z lines the z of "q z" is the twelfth occurrence and is still examined;
  // after twelve it is the thirteenth and is not. The bare lines give no anchors, since neither
  // "z" nor "z\nz" is unique.
  std::string elevenZ, twelveZ;
  for (int i = 0; i < 11; ++i) elevenZ += "z\n";
  twelveZ = elevenZ + "z\n";
  // Each of the six lines is unique and contains k, so only the cap of four shortens the result.
  std::string sixLines;
  for (int i = 0; i < 6; ++i) sixLines += "k" + std::to_string(i) + "\n";
  // An anchor is made of whole lines and must occur exactly once in content. If the line with the
  // match is not unique, the line above is added, as for the two go() lines; the first line has
  // none above, so that occurrence is dropped. Several occurrences within one line give one
  // anchor, as in the row with 180 bytes.
  struct Case {
    std::string name, content, match;
    std::vector<std::string> want;
  } cases[] = {
      {"occurrences on different lines give whole lines", "a = get(x)\nb = get(x)\n", "get(x)",
       {"a = get(x)", "b = get(x)"}},
      {"identical lines take the line above", "if a:\n    go()\nif b:\n    go()\n", "    go()",
       {"if a:\n    go()", "if b:\n    go()"}},
      {"a line differing in white space stands in", "def f():\n    return 1\n", "return  1",
       {"    return 1"}},
      {"a match spanning lines", "p\nx = 1\ny = 2\nq\nx = 1\ny = 3\n", "1\ny",
       {"x = 1\ny = 2", "x = 1\ny = 3"}},
      {"a match ending in a line break", "x\ny\nx\nz\n", "x\n", {"y\nx"}},
      {"line endings are folded", "a = get(x)\r\nb = get(x)\r\n", "get(x)\r\n",
       {"a = get(x)", "b = get(x)"}},
      {"the first line has no line above", "x = 1\nxx = 1\n", "x = 1", {"xx = 1"}},
      {"at most four", sixLines, "k", {"k0", "k1", "k2", "k3"}},
      {"at most twelve occurrences are looked at", twelveZ + "q z\n", "z", {}},
      {"the thirteenth would be found", elevenZ + "q z\n", "z", {"q z"}},
      {"a match of 160 bytes", std::string(160, 'm') + "\n", std::string(160, 'm'),
       {std::string(160, 'm')}},
      {"a match over 160 bytes", std::string(161, 'm') + "\n", std::string(161, 'm'), {}},
      {"anchors over 180 bytes are left out", std::string(181, 'w') + "\nw\n", "w", {}},
      {"an anchor of 180 bytes", std::string(180, 'w') + "\n", "wwwww", {std::string(180, 'w')}},
      {"blank match", "a\n  \n", " \n ", {}},
      {"empty match", "a\n", "", {}},
      {"absent match", "a\n", "b", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repairMatchAnchors(c.content, c.match), c.want);
  }
}

TEST(MatchRepairInstruction, Texts) {
  // Used only when there are options to list, because its closing sentences refer to them.
  const std::string advice =
      " For each affected edit, put one exact occurrence in find. Set lines to the edited form "
      "of that same occurrence. Use a separate JSON string for every line, including any "
      "unchanged lines within that occurrence. For example, a two-line match can have "
      "\"lines\":[\"if enabled:\",\"    retries = 3\"]. The alternatives below identify separate "
      "occurrences. Use only the applicable option in the affected edit.";
  const std::vector<Snapshot> snapshots = {file("src/a.py", "if a:\n\tgo()\nif b:\n\tgo()\n")};

  EditMatchError repeated;
  repeated.Path = "src/a.py";
  repeated.Match = "\tgo()";
  repeated.Repeated = true;
  // Options are printed as JSON strings, with tab and line break escaped, so they can be copied
  // into find unchanged.
  EXPECT_EQ(matchRepairInstruction(repeated, snapshots),
            "A proposed match occurred more than once in the selected text for \"src/a.py\". "
            "Redo all requested changes using the original selections. Include enough adjacent "
            "lines to identify the intended occurrence. Copy those unchanged lines into the "
            "replacement. Include all affected files." +
                advice +
                "\nOption 1 for find: \"if a:\\n\\tgo()\"\nOption 2 for find: \"if b:\\n\\tgo()\"");

  const std::string missingBase =
      "A proposed match did not occur verbatim in the selected text for \"src/a.py\". Redo all "
      "requested changes using the original selections. Copy the original line for each change "
      "with its exact indentation and spaces. Include all affected files.";
  EditMatchError missing;
  missing.Path = "src/a.py";
  missing.Match = "if  b :";
  EXPECT_EQ(matchRepairInstruction(missing, snapshots),
            missingBase + advice + "\nOption 1 for find: \"if b:\"");
  // Without anchors, or without the snapshot (the path must match exactly),
  // only the base text.
  missing.Match = std::string(161, 'x');
  EXPECT_EQ(matchRepairInstruction(missing, snapshots), missingBase);
  missing.Match = "if  b :";
  missing.Path = "src/A.py";
  EXPECT_EQ(matchRepairInstruction(missing, snapshots),
            "A proposed match did not occur verbatim in the selected text for \"src/A.py\". Redo "
            "all requested changes using the original selections. Copy the original line for "
            "each change with its exact indentation and spaces. Include all affected files.");
}

TEST(SyntaxRepairInstruction, Texts) {
  // Lines 1-25; line 10 is a comment, 11 blank, 13 too long, 14 not indented.
  std::string content;
  // Odd lines start with a tab and even ones with four spaces, so a quoted line shows whether its
  // own indentation was kept. Each CR must be gone from the quotes.
  for (int i = 1; i <= 25; ++i) {
    std::string line;
    if (i == 10) line = "    # note";
    else if (i == 11) line = "   ";
    else if (i == 13) line = "    " + std::string(97, 'l');
    else if (i == 14) line = "def g():";
    else line = (i % 2 ? "\t" : "    ") + std::string("s") + std::to_string(i);
    content += line + "\r\n";
  }
  const std::vector<Snapshot> snapshots = {file("app.py", content), file("sel.PY", content, 40)};
  const std::string indentTail =
      ". Preserve all function declarations and the indentation of their bodies unless the task "
      "changes a declaration. Redo all changes from the original source. Use the original "
      "indented body lines as matches for changes to statements: ";
  struct Case {
    std::string name, path;
    int64_t line;
    std::string text, want;
  } cases[] = {
      {"indentation error in a whole file", "app.py", 12, "unexpected indent",
       "In \"app.py\", the previous proposal causes an indentation error at line 12" + indentTail +
           "\"    s12\" and \"\\ts15\" and \"    s16\" and \"\\ts17\". Include all requested "
           "changes in every affected file."},
      {"line selection numbering starts at its first line", "sel.PY", 50, "expected an indented block",
       "In \"sel.PY\", the previous proposal causes an indentation error at line 50" + indentTail +
           "\"\\ts9\" and \"    s12\" and \"\\ts15\" and \"    s16\". Include all requested "
           "changes in every affected file."},
      {"other Python errors", "app.py", 3, "invalid syntax",
       "A local syntax check rejected the previous proposal in \"app.py\" at line 3. Generate the "
       "entire edit again using the original source. Match each exact line that needs to "
       "change, including its indentation. Keep surrounding declaration lines intact unless the "
       "task explicitly changes them. Include every requested change."},
      {"nothing to list", "app.py", 200, "unexpected indent",
       "A local syntax check rejected the previous proposal in \"app.py\" at line 200. Generate "
       "the entire edit again using the original source. Match each exact line that needs to "
       "change, including its indentation. Keep surrounding declaration lines intact unless the "
       "task explicitly changes them. Include every requested change."},
      {"no line", "web/m.mjs", 0, "Unexpected token",
       "A local syntax check rejected the previous proposal in \"web/m.mjs\". Generate the "
       "entire edit again using the original source. Match each exact line that needs to "
       "change, including its indentation. Keep surrounding declaration lines intact unless the "
       "task explicitly changes them. Include every requested change."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyntaxError err;
    err.Path = c.path;
    err.Line = c.line;
    err.Text = c.text;
    EXPECT_EQ(syntaxRepairInstruction(err, snapshots), c.want);
  }
}

TEST(SyntaxError, MessageLocationAndCheckerRecord) {
  SyntaxError problem;
  problem.Path = "src/a b.py";
  problem.Line = 3;
  problem.Text = "invalid syntax";
  base::Error err = syntaxError(problem);
  EXPECT_EQ(err.message(),
            "the proposed edit introduces a syntax error in \"src/a b.py\" at line 3: invalid syntax");
  // The record must stay reachable through a wrapped error, or added context would hide the path
  // and line that the repair text needs.
  const auto* payload = base::errorAs<SyntaxError>(base::Error::wrap(err, "outer"));
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->Line, 3);
  // Zero means that no line is known, so Location gives only the quoted path.
  problem.Line = 0;
  EXPECT_EQ(problem.Location(), "\"src/a b.py\"");

  SyntaxError decoded;
  // The record needs no path, and an empty one is not written back, so the JSON comes out exactly
  // as it went in.
  ASSERT_TRUE(base::decodeJson(R"({"line":7,"text":"bad"})", decoded));
  EXPECT_EQ(decoded.Line, 7);
  EXPECT_EQ(decoded.Text, "bad");
  EXPECT_EQ(base::encodeJson(decoded), R"({"line":7,"text":"bad"})");
}

}  // namespace
}  // namespace varnu::project
