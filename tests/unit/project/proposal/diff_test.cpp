/*
 * Pins the exact text of the compact diff shown for a proposed change, which has no context lines
 * and locates each block by its line in the old text. The table tests and the size test pass two
 * texts to Diff and expect kHeader followed by the blocks. The last tests go through Change, whose
 * Create and Remove flags decide the header names, and through the summary sentence for a list of
 * changes.
 */
#include "project/proposal/diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project/proposal/change.h"

namespace varnu::project {
namespace {

// The header is present even when the texts are equal, so an empty blocks string in a case means
// these two lines alone.
constexpr const char* kHeader = "--- f.txt\n+++ f.txt\n";

TEST(Diff, Blocks) {
  struct Case {
    const char* name;
    std::string before, after, blocks;
  } cases[] = {
      {"identical", "a\nb\n", "a\nb\n", ""},
      {"both empty", "", "", ""},
      {"line 3 of 5", "1\n2\n3\n4\n5\n", "1\n2\nthree\n4\n5\n",
       "@@ from line 3 @@\n-3\n+three\n"},
      {"two separate blocks", "1\n2\n3\n4\n5\n", "1\nX\n3\n4\nY\n",
       "@@ from line 2 @@\n-2\n+X\n@@ from line 5 @@\n-5\n+Y\n"},
      {"insertion carries the line it goes before", "a\nc\n", "a\nb\nc\n",
       "@@ from line 2 @@\n+b\n"},
      {"deletion", "a\nb\nc\n", "a\nc\n", "@@ from line 2 @@\n-b\n"},
      {"prefix takes the first of repeated lines", "a\na\n", "a\n", "@@ from line 2 @@\n-a\n"},
      {"suffix is skipped", "x\nsame\nsame\n", "y\nsame\nsame\n", "@@ from line 1 @@\n-x\n+y\n"},
      {"prefix and suffix around a moved line", "h\n1\n2\n3\nt\n", "h\n2\n3\n1\nt\n",
       "@@ from line 2 @@\n-1\n@@ from line 5 @@\n+1\n"},
      {"everything added to an empty file", "", "a\nb\n", "@@ from line 1 @@\n+a\n+b\n"},
      {"everything removed", "a\nb\n", "", "@@ from line 1 @@\n-a\n-b\n"},
      {"empty lines are lines", "a\n\nb\n", "a\nb\n", "@@ from line 2 @@\n-\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Diff("f.txt", c.before, c.after), kHeader + c.blocks);
  }
}

TEST(Diff, LineEnds) {
  // Lines are compared with their line ends but shown without LF and without one CR before it.
  // That is how a switch from LF to CR LF lists every line as changed with the same visible text.
  struct Case {
    const char* name;
    std::string before, after, blocks;
  } cases[] = {
      {"append after a last line without newline", "a\nb", "a\nb\nc\n",
       "@@ from line 2 @@\n-b\n\\ No newline at end of file\n+b\n+c\n"},
      {"append, and the new text lacks a final newline too", "a\nb", "a\nb\nc",
       "@@ from line 2 @@\n-b\n\\ No newline at end of file\n+b\n+c\n"
       "\\ No newline at end of file\n"},
      {"newline added at the end", "a", "a\n",
       "@@ from line 1 @@\n-a\n\\ No newline at end of file\n+a\n"},
      {"new file without newline", "", "a", "@@ from line 1 @@\n+a\n\\ No newline at end of file\n"},
      {"CR LF lines show without CR", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n",
       "@@ from line 2 @@\n-b\n+B\n"},
      {"LF to CR LF lists identical visible text", "a\nb\n", "a\r\nb\r\n",
       "@@ from line 1 @@\n-a\n-b\n+a\n+b\n"},
      {"only one CR is dropped", "a\r\r\n", "b\n", "@@ from line 1 @@\n-a\r\n+b\n"},
      {"CR at the end of a line without LF", "x\na\r", "x\nb\r",
       "@@ from line 2 @@\n-a\n\\ No newline at end of file\n+b\n"
       "\\ No newline at end of file\n"},
      {"a lone CR inside a line stays", "a\rb\n", "c\n", "@@ from line 1 @@\n-a\rb\n+c\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Diff("f.txt", c.before, c.after), kHeader + c.blocks);
  }
}

// The last argument is a count, not an end: from 1001 with count 999 stops at 1999.
std::string numbered(const std::string& prefix, size_t from, size_t count) {
  std::string out;
  for (size_t i = from; i < from + count; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

// Two texts that differ everywhere except one shared middle line; the matcher
// keeps that line, the one-block form does not.
struct ProductCase {
  std::string before, after;
  // The counts cover the lines between first and last, with shared among them: 2,000 means 1,000
  // lines, shared, then 999. The numbering skips the index that shared takes.
  ProductCase(size_t oldLines, size_t newLines) {
    before = "first\n" + numbered("old ", 0, oldLines / 2) + "shared\n" +
             numbered("old ", oldLines / 2 + 1, oldLines - oldLines / 2 - 1) + "last\n";
    after = "first\n" + numbered("new ", 0, newLines / 2) + "shared\n" +
            numbered("new ", newLines / 2 + 1, newLines - newLines / 2 - 1) + "last\n";
  }
};

TEST(Diff, LargeMiddlesAreMatchedUpToFourMillionPairs) {
  {
    SCOPED_TRACE("2,000 x 2,000 lines: matched");
    ProductCase c(2000, 2000);
    EXPECT_EQ(Diff("f.txt", c.before, c.after),
              std::string(kHeader) + "@@ from line 2 @@\n" + numbered("-old ", 0, 1000) +
                  numbered("+new ", 0, 1000) + "@@ from line 1003 @@\n" +
                  numbered("-old ", 1001, 999) + numbered("+new ", 1001, 999));
  }
  {
    // One more old line makes 4,002,000 pairs. All old lines are then listed before all new ones,
    // and shared appears on both sides.
    SCOPED_TRACE("2,001 x 2,000 lines: one block");
    ProductCase c(2001, 2000);
    EXPECT_EQ(Diff("f.txt", c.before, c.after),
              std::string(kHeader) + "@@ from line 2 @@\n" + numbered("-old ", 0, 1000) +
                  "-shared\n" + numbered("-old ", 1001, 1000) + numbered("+new ", 0, 1000) +
                  "+shared\n" + numbered("+new ", 1001, 999));
  }
}

Snapshot file(std::string path, std::string content = "") {
  Snapshot s;
  s.Path = std::move(path);
  s.Content = std::move(content);
  s.mode = 0600;
  return s;
}

TEST(ChangeDiff, CreationAndRemovalHeaders) {
  Change edit{.Before = file("src/a.py", "x\ny\n"), .After = "x\nz\n"};
  EXPECT_EQ(edit.Diff(), "--- src/a.py\n+++ src/a.py\n@@ from line 2 @@\n-y\n+z\n");

  // Before still carries the path of a file that does not exist yet; Create is what turns the old
  // name into /dev/null.
  Change creation{.Before = file("src/new.py"), .After = "a\n", .Create = true};
  EXPECT_EQ(creation.Diff(), "--- /dev/null\n+++ src/new.py\n@@ from line 1 @@\n+a\n");

  Change removal{.Before = file("old.txt", "1\n2\n3"), .Remove = true};
  EXPECT_EQ(removal.Diff(),
            "--- old.txt\n+++ /dev/null\n@@ from line 1 @@\n-1\n-2\n-3\n"
            "\\ No newline at end of file\n");
}

TEST(AppliedSummary, ListsWorkspaceChangesInOrder) {
  // A move appears as two changes that name each other as Partner, and the summary lists both ends
  // in the order given.
  std::vector<Change> changes = {
      {.Before = file("a.go"), .After = "package a\n"},
      {.Before = file("c/b.go"), .After = "package b\n", .Create = true, .Partner = "b.go"},
      {.Before = file("b.go"), .Remove = true, .Partner = "c/b.go"},
      {.Before = file("d.go"), .Remove = true},
  };
  EXPECT_EQ(AppliedSummary(changes), "Applied the approved changes to a.go, c/b.go, b.go, d.go.");
}

}  // namespace
}  // namespace varnu::project
