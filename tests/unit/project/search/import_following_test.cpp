// Import following over real folders: the order of the final list, the
// limits per range and per expansion, and what counts as a use.
#include "project/search/import_following.h"

#include <gtest/gtest.h>

#include "project/search/text.h"
#include "support/fixtures.h"

namespace varnu::project {
namespace {

const base::Context kBg = base::Context::background();

// Each test gets its own folder and goes through the same steps: write() puts files on disk and
// lists them in scanned, ranked() builds the input ranges, and paths() turns the result into
// strings that show both order and origin.
class ImportFollowing : public ::testing::Test {
 protected:
  // The key is the lowered path and the value keeps the path as written. With scan set to false
  // the file exists on disk but stays out of the map, which is how a test sets up a file the scan
  // did not list.
  void write(const std::string& path, const std::string& text, bool scan = true) {
    testing::writeFile(dir.path() + "/" + path, text);
    if (scan) scanned[lowerText(path)] = path;
  }
  const platform::RootDir& root() {
    if (!root_) root_ = std::make_unique<platform::RootDir>(*platform::RootDir::open(dir.path()));
    return *root_;
  }
  // Lines count from 1 and the end line is included, so 1 to 3 covers a three-line file whole. The
  // match line is simply the start of the range.
  static rankedContext ranked(const std::string& path, int64_t start, int64_t end,
                              bool explicitPath = false) {
    rankedContext r;
    r.match.Match.Path = path;
    r.match.Match.Line = start;
    r.match.StartLine = start;
    r.match.EndLine = end;
    r.explicitPath = explicitPath;
    return r;
  }
  // A ranked entry has an empty ImportedBy and shows as its bare path. A followed one shows as
  // "path <- importer:symbol", so one comparison checks order, importer and symbol.
  static std::vector<std::string> paths(const std::vector<ContextMatch>& list) {
    std::vector<std::string> out;
    for (const ContextMatch& m : list) {
      out.push_back(m.Match.Path + (m.ImportedBy.empty() ? "" : " <- " + m.ImportedBy + ":" + m.Symbol));
    }
    return out;
  }

  testing::TempDir dir;
  std::map<std::string, std::string> scanned;
  // Stays null until root() is first called. It is declared after dir, so it is destroyed before
  // it.
  std::unique_ptr<platform::RootDir> root_;
};

TEST_F(ImportFollowing, HeadGroupThenTwoLevelsOfDeclarationsThenTheRest) {
  write("a.ts",
        "import { one, two, three, four, five } from './lib';\n"
        "import { helper } from './helper';\n"
        "one(); two(); three(); four(); five(); helper();\n");
  write("lib/one.ts", "export function one() {}\n");
  write("lib/index.ts",
        "export { one } from './one'\n"
        "export function two() {}\nexport function three() {}\nexport function four() {}\n"
        "export function five() {}\n");
  // Level two: what the helper itself imports and uses.
  write("helper.ts", "import { deep } from './deep'\nexport function helper() { deep() }\n");
  write("deep.ts", "export const deep = 1\n");
  write("named.md", "notes\n");
  for (std::string n : {"r1.txt", "r2.txt", "r3.txt"}) write(n, "x\n");

  // The explicit named.md is third and still stays ahead of the imported ranges, while r2.txt and
  // r3.txt come after them. In the next test the third entry is not explicit, and the imported
  // ranges go ahead of it.
  std::vector<rankedContext> r = {ranked("a.ts", 1, 3), ranked("r1.txt", 1, 1),
                                  ranked("named.md", 1, 1, true), ranked("r2.txt", 1, 1),
                                  ranked("r3.txt", 1, 1)};
  std::vector<ContextMatch> list = expandContextImports(kBg, root(), r, scanned);
  // "./lib" means lib/index.ts, which only re-exports one (not followed
  // further) and declares two to five: one range for that file.
  EXPECT_EQ(paths(list), (std::vector<std::string>{"a.ts", "r1.txt", "named.md",
                                                   "lib/index.ts <- a.ts:two",
                                                   "helper.ts <- a.ts:helper",
                                                   "deep.ts <- helper.ts:deep", "r2.txt",
                                                   "r3.txt"}));
  const ContextMatch& helper = list[4];
  EXPECT_EQ(helper.Match.Line, 2);
  EXPECT_EQ(helper.StartLine, 1);
  EXPECT_EQ(helper.EndLine, 2);
  EXPECT_EQ(helper.Match.Snippet, "export function helper() { deep() }");
  EXPECT_TRUE(helper.Match.Selectable);
  // Terms has to be present and empty here; an absent value would fail the test.
  ASSERT_TRUE(helper.Terms.has_value());
  EXPECT_TRUE(helper.Terms->empty());
}

TEST_F(ImportFollowing, AtMostFourRangesPerRangeAndEightInAll) {
  std::string a;
  std::string calls;
  // Six imported names are more than the four one range may add. Each importing file gets six
  // import lines and six call lines, hence the ranges 1 to 12.
  for (int i = 0; i < 6; ++i) {
    std::string n = "f" + std::to_string(i);
    a += "import { " + n + " } from './" + n + "'\n";
    calls += n + "();\n";
    write(n + ".js", "export function " + n + "() {}\n");
  }
  write("a.js", a + calls);
  write("b.js", a + calls);
  std::vector<rankedContext> r = {ranked("a.js", 1, 12), ranked("b.js", 1, 12)};
  // These eight fillers bring the ranked list to ten entries. None of them is in the result,
  // because two head entries and six imported ranges already make eight.
  for (int i = 0; i < 8; ++i) {
    write("t" + std::to_string(i) + ".txt", "x\n");
    r.push_back(ranked("t" + std::to_string(i) + ".txt", 1, 1));
  }
  contextImports state(kBg, root(), scanned);
  // This state is separate from the expansion below, so files found here do not count as taken
  // there. In the expansion, files already taken do not use up the four of b.js, or f4 and f5
  // could not be added.
  EXPECT_EQ(state.related(r[0].match).size(), 4u);
  std::vector<ContextMatch> list = expandContextImports(kBg, root(), r, scanned);
  // b.js finds f0..f3 taken already and adds f4 and f5; then the list is full.
  EXPECT_EQ(paths(list), (std::vector<std::string>{"a.js", "b.js", "f0.js <- a.js:f0",
                                                   "f1.js <- a.js:f1", "f2.js <- a.js:f2",
                                                   "f3.js <- a.js:f3", "f4.js <- b.js:f4",
                                                   "f5.js <- b.js:f5"}));
}

TEST_F(ImportFollowing, UsesOnlyCountOutsideImportStatementsInTheRange) {
  write("main.py",
        "from .models import User, Group\nfrom .views import render\n\n\n\n\n\n\n\n\n"
        "def handler():\n    return Group()\n");
  write("models.py", "class User: pass\nclass Group: pass\n");
  write("views.py", "def render(): pass\n");
  contextImports state(kBg, root(), scanned);
  // Lines 1-2 hold only the import statements: nothing is used.
  EXPECT_TRUE(state.related(ranked("main.py", 1, 2).match).empty());
  // Lines 2-12 use Group; the import of render on line 2 is no use of it.
  std::vector<ContextMatch> found = state.related(ranked("main.py", 2, 12).match);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Symbol, "Group");
  EXPECT_EQ(found[0].Match.Line, 2);
}

TEST_F(ImportFollowing, ReadsOnlyScannedFilesWithinTheBudget) {
  std::string a;
  std::string calls;
  for (int i = 0; i < 30; ++i) {
    std::string n = "m" + std::to_string(i);
    a += "import { " + n + " } from './" + n + "'\n";
    calls += n + "(); ";
    write(n + ".ts", "// declares nothing\n");
  }
  write("a.ts", a + calls + "\n");
  // Declared in a file the scan did not list: never opened.
  write("hidden.ts", "export function hidden() {}\n", false);
  write("b.ts", "import { hidden } from './hidden'\nhidden()\n");

  contextImports state(kBg, root(), scanned);
  EXPECT_TRUE(state.related(ranked("b.ts", 1, 2).match).empty());
  // The single read is b.ts itself; hidden.ts is on disk but not in the map, so it costs nothing.
  EXPECT_EQ(state.reads(), 1);
  EXPECT_TRUE(state.related(ranked("a.ts", 1, 31).match).empty());
  // The count runs on across calls of the same state: b.ts, a.ts and 22 of the thirty m files make
  // 24.
  EXPECT_EQ(state.reads(), 24);
  // Cached files are still served once the budget is spent; others are empty.
  EXPECT_FALSE(state.read("a.ts").Content.empty());
  EXPECT_TRUE(state.read("m29.ts").Content.empty());
}

TEST_F(ImportFollowing, GoFollowsPackagesOfTheModuleOnly) {
  write("go.mod", "module shop\n\ngo 1.21\n");
  write("cmd/main.go",
        "package main\n\nimport (\n\t\"fmt\"\n\t\"shop/internal/store\"\n)\n\n"
        "func main() {\n\ts := store.Open()\n\tfmt.Println(s.Close, store . Kind)\n}\n");
  write("internal/store/b.go", "package store\n\ntype Kind int\n");
  write("internal/store/a.go",
        "package store\n\nfunc (s *Store) Close() {}\n\nfunc Open() *Store { return nil }\n");
  write("internal/store/a_test.go", "package store\n\nfunc Open() {}\n");
  contextImports state(kBg, root(), scanned);
  std::vector<ContextMatch> found = state.related(ranked("cmd/main.go", 1, 11).match);
  // Both files belong to the one imported package, and each name leads to the file that declares
  // it. "store . Kind" counts as a use despite the spaces, and fmt lies outside the module shop,
  // so it adds nothing.
  EXPECT_EQ(paths(found), (std::vector<std::string>{"internal/store/a.go <- cmd/main.go:Open",
                                                    "internal/store/b.go <- cmd/main.go:Kind"}));
  EXPECT_EQ(found[0].Match.Line, 5);
}

TEST_F(ImportFollowing, AnEndedContextLeavesTheRankedList) {
  write("a.ts", "import { b } from './b'\nb()\n");
  write("b.ts", "export function b() {}\n");
  base::Context ended = kBg.withCancel();
  ended.cancel();
  std::vector<ContextMatch> list =
      expandContextImports(ended, root(), {ranked("a.ts", 1, 2)}, scanned);
  EXPECT_EQ(paths(list), std::vector<std::string>{"a.ts"});
}

}  // namespace
}  // namespace varnu::project
