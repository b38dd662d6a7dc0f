// Reading import statements, candidate files and declaration lines.
#include "project/search/imports.h"

#include <gtest/gtest.h>

namespace varnu::project {
namespace {

using Bindings = std::vector<importBinding>;

// Joins the bindings of all statements in file order. Spans are lost, and a statement without
// bindings looks the same as no statement, so tests of either must call readImports directly.
Bindings allBindings(std::string_view extension, std::string_view text) {
  Bindings out;
  for (const codeImport& s : readImports(extension, text)) {
    out.insert(out.end(), s.bindings.begin(), s.bindings.end());
  }
  return out;
}

TEST(ReadImports, ScriptStatements) {
  struct Case {
    const char* text;
    // A binding holds the specifier, the name used in the importing file and the name declared in
    // the target. So "b as c" gives c, then b; a default import has "default" as its last part,
    // and a namespace import has it empty because it stands for the whole module.
    Bindings want;
  } cases[] = {
      {"import { loadUser } from './users';\n", {{"./users", "loadUser", "loadUser"}}},
      {"import {a, b as c, type D} from \"../x.js\"\n",
       {{"../x.js", "a", "a"}, {"../x.js", "c", "b"}, {"../x.js", "D", "D"}}},
      {"import type { T } from './t'\n", {{"./t", "T", "T"}}},
      // Named bindings come before the default one.
      {"import Thing, { a } from './thing.js'\n",
       {{"./thing.js", "a", "a"}, {"./thing.js", "Thing", "default"}}},
      {"  import * as api from '../api'\n", {{"../api", "api", ""}}},
      {"import {\n  one,\n  two as three,\n} from './multi'\n",
       {{"./multi", "one", "one"}, {"./multi", "three", "two"}}},
      // Not followed: packages, require, side-effect imports, odd clauses.
      {"import React from 'react'\nconst x = require('./x')\nimport './side'\n", {}},
      {"import a b from './odd'\n", {}},
      {"// import { x } from './y'\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(allBindings(".ts", c.text), c.want);
  }
}

// The leading dots stay in the specifier, to be resolved later against the importing file. An
// indented import is read too, and a trailing comma inside parentheses adds no empty binding.
TEST(ReadImports, PythonStatements) {
  struct Case {
    const char* text;
    Bindings want;
  } cases[] = {
      {"from ..models import User, Group as G\n",
       {{"..models", "User", "User"}, {"..models", "G", "Group"}}},
      {"from pkg.util import (\n    alpha,\n    beta as b,\n)\n",
       {{"pkg.util", "alpha", "alpha"}, {"pkg.util", "b", "beta"}}},
      {"    from . import sibling\n", {{".", "sibling", "sibling"}}},
      {"import os\nfrom x import *\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(allBindings(".py", c.text), c.want);
  }
}

TEST(ReadImports, GoDeclarationsWithTheirSpans) {
  std::string text =
      "package main\n\nimport \"fmt\"\nimport (\n\tst \"shop/internal/store\"\n"
      "\t. \"strings\"\n\t_ \"embed\"\n\t\"shop/api\"\n)\n\nfunc main() { broken(\n";
  // The text ends in a broken function body, yet both declarations are returned: an error after
  // the imports does not matter, unlike the unclosed import group at the end of this test.
  auto imports = readImports(".go", text);
  ASSERT_EQ(imports.size(), 2u);
  // The end offset is exclusive: the span stops before the newline here, and at end - 1 it holds
  // the closing parenthesis of the group below.
  EXPECT_EQ(text.substr(imports[0].start, imports[0].end - imports[0].start), "import \"fmt\"");
  EXPECT_EQ(imports[0].bindings, (Bindings{{"fmt", "fmt", ""}}));
  EXPECT_EQ(text.substr(imports[1].start, 6), "import");
  EXPECT_EQ(text[imports[1].end - 1], ')');
  // The group is one statement with two bindings. The dot and blank imports give none, as neither
  // provides a package name to look for; without an alias the local name is the last path element,
  // so "shop/api" becomes api.
  EXPECT_EQ(imports[1].bindings,
            (Bindings{{"shop/internal/store", "st", ""}, {"shop/api", "api", ""}}));
  // A syntax error among the imports leaves the file without any.
  EXPECT_TRUE(readImports(".go", "package main\nimport (\n\"fmt\"\n").empty());
}

TEST(ReadImports, StopsAfter128Statements) {
  std::string text;
  for (int i = 0; i < 130; ++i) text += "from m" + std::to_string(i) + " import n\n";
  // Two statements more than the limit are given, and the surplus is dropped without an error.
  EXPECT_EQ(readImports(".py", text).size(), 128u);
}

TEST(NamedBindings, Shapes) {
  // Blanks are trimmed and a leading "type" is removed, but "type" on its own is a name. The
  // pieces "e f", "x as" and the empty one are skipped without losing those around them.
  EXPECT_EQ(namedBindings("m", " a , type b, c as d, e f, x as, , type "),
            (Bindings{{"m", "a", "a"}, {"m", "b", "b"}, {"m", "d", "c"}, {"m", "type", "type"}}));
}

TEST(Candidates, ScriptSpecifiers) {
  // Order is preference: the path as written, then for each of eight extensions the file followed
  // by the folder's index file, 17 in all.
  EXPECT_EQ(scriptCandidates("src/a.ts", "./users"),
            (std::vector<std::string>{
                "src/users", "src/users.js", "src/users/index.js", "src/users.ts",
                "src/users/index.ts", "src/users.jsx", "src/users/index.jsx", "src/users.tsx",
                "src/users/index.tsx", "src/users.mjs", "src/users/index.mjs", "src/users.mts",
                "src/users/index.mts", "src/users.cjs", "src/users/index.cjs", "src/users.cts",
                "src/users/index.cts"}));
  // A .js specifier may stand for a TypeScript source, so the script extensions replace .js, after
  // the path as written. The .json and .service specifiers below are tried only as they stand.
  EXPECT_EQ(scriptCandidates("src/a.ts", "./thing.js"),
            (std::vector<std::string>{"src/thing.js", "src/thing.ts", "src/thing.tsx",
                                      "src/thing.mts", "src/thing.cts"}));
  EXPECT_EQ(scriptCandidates("src/deep/a.ts", "../../api/x.json"),
            (std::vector<std::string>{"api/x.json"}));
  EXPECT_EQ(scriptCandidates("a.ts", "./b.service"), (std::vector<std::string>{"b.service"}));
}

TEST(Candidates, PythonModules) {
  using V = std::vector<std::string>;
  // One dot means the folder of the importing file and each further dot goes one folder up: from
  // pkg/sub, "..models" leads to pkg/models. Without leading dots the path starts at the root.
  EXPECT_EQ(pythonCandidates("pkg/sub/views.py", "..models"),
            (V{"pkg/models.py", "pkg/models/__init__.py"}));
  EXPECT_EQ(pythonCandidates("pkg/sub/views.py", ".forms"),
            (V{"pkg/sub/forms.py", "pkg/sub/forms/__init__.py"}));
  EXPECT_EQ(pythonCandidates("pkg/sub/views.py", "app.core.db"),
            (V{"app/core/db.py", "app/core/db/__init__.py"}));
  // With no name after the dot the folder itself is the module, so the two usual forms are built
  // from pkg.
  EXPECT_EQ(pythonCandidates("pkg/views.py", "."), (V{"pkg.py", "pkg/__init__.py"}));
}

TEST(Candidates, GoPackagesOfTheOwnModule) {
  EXPECT_EQ(goModulePath("// x\nmodule \"shop\"\n\ngo 1.21\n"), "shop");
  EXPECT_EQ(goModulePath("go 1.21\n"), "");
  // The second entry has a lowered key but a capital in its value. The lookup goes by key and
  // returns the value, so the result keeps the spelling on disk.
  std::map<std::string, std::string> scanned = {
      {"internal/store/b.go", "internal/store/b.go"},
      {"internal/store/a.go", "internal/Store/a.go"},
      {"internal/store/a_test.go", "internal/store/a_test.go"},
      {"internal/store/sub/c.go", "internal/store/sub/c.go"},
      {"internal/store/notes.md", "internal/store/notes.md"},
      {"main.go", "main.go"}};
  using V = std::vector<std::string>;
  EXPECT_EQ(goCandidates("shop", "shop/internal/store", scanned),
            (V{"internal/Store/a.go", "internal/store/b.go"}));
  // The module path alone means the root folder, and files in its subfolders are not included.
  EXPECT_EQ(goCandidates("shop", "shop", scanned), (V{"main.go"}));
  EXPECT_EQ(goCandidates("shop", "net/http", scanned), V{});
  // The module path must match whole path elements: "shopping/x" begins with the same letters but
  // is not inside shop. An empty module path, as goModulePath returns without a module line,
  // matches nothing.
  EXPECT_EQ(goCandidates("shop", "shopping/x", scanned), V{});
  EXPECT_EQ(goCandidates("", "shop", scanned), V{});
}

TEST(CleanPath, Lexically) {
  struct Case {
    const char* in;
    // In "a/../../b" the first ".." cancels a and the second has nothing left to cancel, so it is
    // kept. After a leading slash it is dropped instead, as nothing lies above the root.
    const char* want;
  } cases[] = {{"", "."},       {"a/./b/", "a/b"}, {"a/../../b", "../b"}, {"./x//y", "x/y"},
               {"a/b/..", "a"}, {"/../a", "/a"},   {"../../a", "../../a"}};
  for (const auto& c : cases) {
    EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
  }
  EXPECT_EQ(pathFolder("a.go"), ".");
  EXPECT_EQ(pathFolder("a/b/c.go"), "a/b");
  // A dot in a folder name is no extension. In the next case only the part from the last dot
  // counts, and its case is kept.
  EXPECT_EQ(pathExtension("a.b/c"), "");
  EXPECT_EQ(pathExtension("a/c.Test.TS"), ".TS");
}

TEST(DeclarationLine, PerLanguage) {
  const std::string go =
      "package store\n\nfunc (s *Store) Open() {}\n\nvar (\n\tx = 1\n\tOpen, y = 2, 3\n)\n"
      "func Open() {}\ntype Store struct{}\nconst C = 1\n";
  const std::string py =
      "class Model:\n    def save(self): pass\n\nasync  def\tfetch(): pass\n"
      "LIMIT: int = 3\nlimits = 4\nsave_all = 1\n";
  const std::string ts =
      "// loadUser\nexport const loadUserX = 1\n  export async function loadUser() {}\n"
      "interface $Shape {}\nexport default {\n";
  struct Case {
    const char* extension;
    // A reference, so the sample texts above must outlive the table.
    const std::string& text;
    const char* name;
    int line;
  } cases[] = {
      {".go", go, "Open", 7},  // the variable comes first; the method never counts
      {".go", go, "Store", 10},
      {".go", go, "C", 11},
      {".go", go, "missing", 0},
      {".py", py, "Model", 1},
      {".py", py, "save", 0},  // only below an indentation
      {".py", py, "fetch", 4},
      {".py", py, "LIMIT", 5},
      {".py", py, "limit", 0},
      {".ts", ts, "loadUser", 3},
      {".ts", ts, "$Shape", 4},
      {".ts", ts, "default", 5},
      {".mjs", ts, "loadUserX", 2},
      {".rb", ts, "loadUser", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.extension) + " " + c.name);
    EXPECT_EQ(declarationLine(c.extension, c.text, c.name), c.line);
  }
  EXPECT_EQ(declarationLine(".go", "package x\nfunc Open( {}\n", "Open"), 0);
}

}  // namespace
}  // namespace varnu::project
