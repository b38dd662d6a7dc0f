// context with import following through the built binary: the declarations
// of imported names used by the best ranges are listed after them.
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/runner.h"

namespace varnu::testing {
namespace {

// Runs the context command on small TypeScript, JavaScript, Go and Python trees and compares the
// whole listing. A case holds the files to write, the task to search for and the expected output.
// An output line has a path with its line range, the reason it was chosen and the declaration,
// separated by tabs. The loop builds each tree in its own directory, so the cases do not depend on
// each other.
struct Case {
  const char* name;
  std::map<std::string, std::string> files;
  std::string task;
  std::string out;
};

TEST(ContextImports, ListsImportedDeclarationsAfterTheBestRanges) {
  // A range found by the task gives the matching words as its reason, an imported one gives "file
  // imports name". In the namespace case api.ts has fetchAll but not save, so the search for save
  // goes on to api/index.ts. In the Go case Open comes from b.go: a.go only has a method of that
  // name and a_test.go is a test file. The standard imports strings and os add no lines.
  const Case cases[] = {
      {"named TypeScript import",
       {{"src/a.ts",
         "import { loadUser } from './users';\n\nexport async function showProfile(id: string) {\n"
         "  return render(await loadUser(id));\n}\n"},
        {"src/users.ts",
         "// users\nimport { db } from './db';\n\nexport async function loadUser(id: string) {\n"
         "  return db.get(id);\n}\n"},
        {"src/db.ts", "export const db = new Map();\n"}},
       "fix showProfile",
       "src/a.ts:1-5\tshowprofile, show, profile\texport async function showProfile(id: string) {\n"
       "src/users.ts:1-6\tsrc/a.ts imports loadUser\texport async function loadUser(id: string) {\n"
       // The second level: what the declaration's range uses in turn.
       "src/db.ts:1-1\tsrc/users.ts imports db\texport const db = new Map();\n"},
      {"namespace import",
       {{"src/page.ts",
         "import * as api from '../api';\n\nexport function refreshPage() {\n  api.fetchAll();\n"
         "  api . save();\n}\n"},
        // "../api" is api.ts first, then api/index.ts.
        {"api.ts", "export function fetchAll() {}\n"},
        {"api/index.ts", "export function fetchAll() {}\nexport function save() {}\n"}},
       "refreshPage",
       "src/page.ts:1-6\trefreshpage, refresh, page\texport function refreshPage() {\n"
       "api.ts:1-1\tsrc/page.ts imports fetchAll\texport function fetchAll() {}\n"
       "api/index.ts:1-2\tsrc/page.ts imports save\texport function save() {}\n"},
      {"default import of a .js specifier",
       {{"src/view.js", "import Thing from './thing.js';\n\nexport const makeView = () => new Thing();\n"},
        {"src/thing.ts", "// a thing\n\nexport default class Thing {}\n"}},
       "makeView",
       "src/view.js:1-3\tmakeview, view\texport const makeView = () => new Thing();\n"
       "src/thing.ts:1-3\tsrc/view.js imports default\texport default class Thing {}\n"},
      {"Go package of the module",
       {{"go.mod", "module shop\n\ngo 1.21\n"},
        {"cmd/shop/main.go",
         "package main\n\nimport (\n\t\"strings\"\n\n\t\"shop/internal/store\"\n)\n\n"
         "func runCheckout() {\n\tstore.Open(strings.ToUpper(\"x\"))\n}\n"},
        {"internal/store/a.go", "package store\n\nfunc (s *Store) Open() {}\n"},
        {"internal/store/a_test.go", "package store\n\nfunc Open() {}\n"},
        {"internal/store/b.go", "package store\n\ntype Store struct{}\n\nfunc Open(name string) {}\n"}},
       "runCheckout",
       "cmd/shop/main.go:3-11\truncheckout, run, checkout\tfunc runCheckout() {\n"
       "internal/store/b.go:1-5\tcmd/shop/main.go imports Open\tfunc Open(name string) {}\n"},
      {"relative Python module",
       {{"pkg/sub/views.py",
         "from ..models import Account\nimport os\n\n\ndef show_user(uid):\n    return Account.get(uid)\n"},
        {"pkg/models/__init__.py", "import os\n\n\nclass Account:\n    pass\n"}},
       "show_user",
       "pkg/sub/views.py:1-6\tshow, user\tdef show_user(uid):\n"
       "pkg/models/__init__.py:1-5\tpkg/sub/views.py imports Account\tclass Account:\n"},
  };
  // Shared by all cases, since only the project tree differs between them.
  HomeFixture home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case and removed with it; leftover files could otherwise match the next
    // task or resolve its imports.
    TempDir dir;
    for (const auto& [path, text] : c.files) writeFile(dir.path() + "/" + path, text);
    RunOptions o;
    // The task is passed as one argument, even when it holds a space as in "fix showProfile".
    o.args = {"context", c.task};
    o.cwd = dir.path();
    // No token or server is added here, so the command has to succeed without a login.
    o.env = home.env();
    RunResult r = runVarnu(o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The text is compared as a whole, so the order counts: the best range first, then what it
    // imports, then what those declarations use.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace varnu::testing
