/*
 * Feeds short Go texts to parseGoFile and checks both answers it can give: a record with the
 * package, the import blocks and the declarations, or an error that carries a GoSyntaxError with
 * its position. The errorLine helper folds both into one number, so that a table can state its
 * verdict in a single field. Tests that need more call the parser directly and assert success or
 * failure before they read the result. The parse mode decides whether reading ends after the
 * imports or goes on to the end. The tests share no state and can run in any order.
 */
#include "project/search/go/go_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace varnu::project {
namespace {

// The line of the first syntax error, or 0 when the text parses.
int errorLine(const std::string& src, GoParseMode mode = GoParseMode::kWholeFile) {
  auto f = parseGoFile(src, mode);
  if (f) return 0;
  // The position is found through the error's type. If the type does not fit, -1 is returned,
  // which matches no expected line, so the caller's comparison fails too.
  const auto* e = base::errorAs<GoSyntaxError>(f.error());
  EXPECT_NE(e, nullptr);
  return e ? e->line : -1;
}

// Constructs added to the language after the Go release our differential test
// runs against, and a few refusals around them.
TEST(GoParser, NewerConstructs) {
  struct Case {
    const char* name;
    std::string body;
    int errorLine;  // 0: valid; else the line in the file (the body starts on line 3)
  } cases[] = {
      {"range over an integer", "func f() {\n\tfor i := range 10 {\n\t\t_ = i\n\t}\n\tfor range 3 {\n\t}\n}\n", 0},
      {"range over a function",
       "func f(seq func(yield func(int) bool)) {\n\tfor x := range seq {\n\t\t_ = x\n\t}\n}\n", 0},
      {"iterator type with two type parameters",
       "type Seq2[K, V any] func(yield func(K, V) bool)\n"
       "func All[S ~[]E, E any](s S) Seq2[int, E] {\n\treturn func(yield func(int, E) bool) {}\n}\n",
       0},
      {"generic type alias", "type Set[K comparable] = map[K]struct{}\n", 0},
      {"generic alias of an instance", "type List[T any] = []T\ntype Ints = List[int]\n", 0},
      {"min, max and clear are calls", "func f(m map[int]int) int {\n\tclear(m)\n\treturn max(1, min(2, 3))\n}\n", 0},
      {"type set constraint with ~ and |",
       "type Number interface {\n\t~int | ~int64 | ~float64\n}\n", 0},
      {"method with type parameters", "type T struct{}\nfunc (T) M[P any]() {}\n", 4},
      {"empty type parameter list", "func f[]() {}\n", 3},
      {"unnamed type parameter (the type is an array)", "type T[int] struct{}\nfunc f[int]() {}\n", 4},
      {"range with three variables", "func f() {\n\tfor a, b, c := range 10 {\n\t}\n}\n", 4},
      {"range keyword without operand", "func f() {\n\tfor range {\n\t}\n}\n", 4},
      {"alias with type parameters but no type", "type A[P any] =\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorLine("package p\n\n" + c.body), c.errorLine);
  }
}

TEST(GoParser, ReportsPackageImportsAndDeclarations) {
  const std::string src =
      "// Package shop sells things.\n"
      "package shop\n"
      "\n"
      "import \"fmt\"\n"
      "import (\n"
      "\tstore \"shop/internal/store\"\n"
      "\t. \"strings\"\n"
      "\t_ `embed`\n"
      ")\n"
      "\n"
      "const a, b = 1, 2\n"
      "var (\n"
      "\tx int\n"
      "\ty = 3\n"
      ")\n"
      "type (\n"
      "\tCart[T any] struct{ items []T }\n"
      "\tID = int\n"
      ")\n"
      "func Open() {}\n"
      "func (c *Cart[T]) Add(t T) { c.items = append(c.items, t) }\n"
      "func (ID2) Name() string { return \"\" }\n"
      "func init() { fmt.Println(store.X, ToUpper(\"\")) }\n";
  auto f = parseGoFile(src);
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->packageName, "shop");
  EXPECT_EQ(f->packageLine, 2);

  // There is one entry for each import keyword, not for each path. The group counts once and holds
  // three specs.
  ASSERT_EQ(f->imports.size(), 2u);
  // start and end are byte offsets with end exclusive, so end - start is the length. The newline
  // after the declaration is not part of it.
  EXPECT_EQ(src.substr(f->imports[0].start, f->imports[0].end - f->imports[0].start),
            "import \"fmt\"");
  const size_t groupStart = src.find("import (");
  EXPECT_EQ(f->imports[1].start, groupStart);
  // find gives the offset of the closing parenthesis, and adding 1 includes it in the range.
  EXPECT_EQ(f->imports[1].end, src.find(")\n", groupStart) + 1);
  ASSERT_EQ(f->imports[0].specs.size(), 1u);
  // An import without an alias has an empty name, while "." and "_" are kept as written. The path
  // comes without its quotes, whether they were double quotes or backticks.
  EXPECT_EQ(f->imports[0].specs[0].name, "");
  EXPECT_EQ(f->imports[0].specs[0].path, "fmt");
  ASSERT_EQ(f->imports[1].specs.size(), 3u);
  EXPECT_EQ(f->imports[1].specs[0].name, "store");
  EXPECT_EQ(f->imports[1].specs[0].path, "shop/internal/store");
  EXPECT_EQ(f->imports[1].specs[1].name, ".");
  EXPECT_EQ(f->imports[1].specs[2].name, "_");
  EXPECT_EQ(f->imports[1].specs[2].path, "embed");

  struct Want {
    GoDeclKind kind;
    const char* name;
    int line;
    const char* receiver;
    bool pointer;
  } want[] = {
      {GoDeclKind::kConst, "a", 11, "", false}, {GoDeclKind::kConst, "b", 11, "", false},
      {GoDeclKind::kVar, "x", 13, "", false},   {GoDeclKind::kVar, "y", 14, "", false},
      {GoDeclKind::kType, "Cart", 17, "", false}, {GoDeclKind::kType, "ID", 18, "", false},
      {GoDeclKind::kFunc, "Open", 20, "", false},
      {GoDeclKind::kMethod, "Add", 21, "Cart", true},
      {GoDeclKind::kMethod, "Name", 22, "ID2", false},
      {GoDeclKind::kFunc, "init", 23, "", false},
  };
  // An ASSERT, because the loop indexes decls by the length of want and would read past the end of
  // a shorter list.
  ASSERT_EQ(f->decls.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(f->decls[i].kind, want[i].kind);
    EXPECT_EQ(f->decls[i].name, want[i].name);
    EXPECT_EQ(f->decls[i].line, want[i].line);
    EXPECT_EQ(f->decls[i].receiver, want[i].receiver);
    EXPECT_EQ(f->decls[i].pointerReceiver, want[i].pointer);
  }
}

TEST(GoParser, ImportsOnlyStopsAfterTheImports) {
  const std::string src = "package p\nimport \"os\"\nfunc f() { this is not Go }\n";
  EXPECT_EQ(errorLine(src), 3);
  auto f = parseGoFile(src, GoParseMode::kImportsOnly);
  ASSERT_TRUE(f) << f.error().message();
  ASSERT_EQ(f->imports.size(), 1u);
  EXPECT_EQ(f->imports[0].specs[0].path, "os");
  EXPECT_TRUE(f->decls.empty());
  // An error among the imports still counts.
  EXPECT_EQ(errorLine("package p\nimport (\n\t\"a\"\n\t\"b c\"\n)\n", GoParseMode::kImportsOnly), 4);
}

// Columns start at 1 and count bytes, with a tab as one. In the bad escape row the quote is in
// column 9 and the backslash in 10, so 11 points at the q. In 1__0 it is the second underscore
// that is reported, in column 13. The row with the NUL byte passes its length explicitly, because
// a string built from a plain literal would end at that byte.
TEST(GoParser, SyntaxErrors) {
  struct Case {
    const char* name;
    std::string src;
    int line;
    int column;
  } cases[] = {
      {"no package clause", "func f() {}\n", 1, 1},
      {"missing closing brace (the end is on the last line)", "package p\nfunc f() {\n", 2, 12},
      {"composite literal in an if header", "package p\nfunc f() {\n\tif x == T{} {\n\t}\n}\n", 3, 14},
      {"statement where an expression belongs", "package p\nvar x = []int\n", 2, 9},
      {"unterminated raw string", "package p\nvar s = `abc\n\n", 2, 9},
      {"bad escape", "package p\nvar s = \"\\q\"\n", 2, 11},
      {"separator in a number", "package p\nconst n = 1__0\n", 2, 13},
      {"hex float without exponent", "package p\nconst f = 0x1.8\n", 2, 16},
      {"NUL byte in a comment", std::string("package p\n// a\0b\n", 16), 2, 5},
      {"invalid UTF-8", "package p\nvar \xff = 1\n", 2, 5},
      {"misplaced byte order mark", "package p\nvar x\xef\xbb\xbf = 1\n", 2, 6},
      {"malformed line directive", "package p\n//line foo.go:x\nvar x int\n", 2, 15},
      {"call needed after defer", "package p\nfunc f() {\n\tdefer g\n}\n", 3, 9},
      {"assignment as a switch tag", "package p\nfunc f() {\n\tswitch x = 1 {\n\t}\n}\n", 3, 9},
      {"semicolon inserted at a comment holding a newline", "package p\nvar x = 1 /* one\n*/ + 0\n", 3, 4},
      {"label on an expression", "package p\nfunc f() {\n\ta.b: g()\n}\n", 3, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = parseGoFile(c.src);
    ASSERT_FALSE(f);
    const auto* e = base::errorAs<GoSyntaxError>(f.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->line, c.line) << e->message;
    EXPECT_EQ(e->column, c.column) << e->message;
    // The text of the error is the position followed by the bare message, so the record and the
    // text must agree.
    EXPECT_EQ(f.error().message(),
              std::to_string(c.line) + ":" + std::to_string(c.column) + ": " + e->message);
  }
}

TEST(GoParser, ValidCornerCases) {
  // Several rows are the valid twins of rows in SyntaxErrors. Parentheses around T{} make the
  // literal legal in an if header, and a comment without a newline does not end the statement.
  struct Case {
    const char* name;
    std::string src;
  } cases[] = {
      {"byte order mark, CR LF lines and no final newline",
       "\xef\xbb\xbfpackage p\r\n\r\nfunc f() int { return 1 }"},
      {"semicolons and comments",
       "package p\nvar x = 1 /* no newline */ + 2\nvar y = 1 /* one\n*/\nvar z = 3 // two\n"},
      {"composite literal in parentheses in an if header",
       "package p\nfunc f() {\n\tif x := (T{}); x.ok {\n\t}\n}\n"},
      {"labels, goto, select and type switch",
       "package p\nfunc f(c chan int, v any) {\nL:\n\tfor {\n\t\tselect {\n\t\tcase x, ok := <-c:\n"
       "\t\t\t_, _ = x, ok\n\t\t\tbreak L\n\t\tcase c <- 1:\n\t\tdefault:\n\t\t\tgoto L\n\t\t}\n"
       "\t}\n\tswitch t := v.(type) {\n\tcase int, []string:\n\t\t_ = t\n\t}\n}\n"},
      {"method expression, conversions and channel types",
       "package p\nvar f = (*T).M\nvar c = (<-chan int)(nil)\nvar d = []byte(\"x\")\n"
       "var e chan<- <-chan int\n"},
      {"literals", "package p\nconst (\n\ta = 0x1p-2 + 1_000 + 0o17 + 0b1 + 017 + .5e3\n"
                   "\tb = 3i + 'x' + '\\u00e9' + '\\377'\n\tc = `raw\n\\n`\n)\n"},
      {"struct tags and embedded fields",
       "package p\ntype T struct {\n\ta, b int `json:\"a\"`\n\t*Embedded\n\tpkg.Type[int]\n}\n"},
      {"line directive does not move lines", "package p\n//line other.go:100\nfunc f() {}\n"},
      {"function declared without body", "package p\nfunc sqrt(x float64) float64\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = parseGoFile(c.src);
    EXPECT_TRUE(f) << f.error().message();
  }
  auto f = parseGoFile("package p\n//line other.go:100\nfunc f() {}\n");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->decls.at(0).line, 3);
}

TEST(GoParser, DeepNestingIsASyntaxErrorNotACrash) {
  // Each opener leads the parser into nested expressions, types or literals by a different route,
  // so the depth limit has to hold on all of them.
  for (const char* open : {"(", "[]", "*", "{", "func() ", "-"}) {
    SCOPED_TRACE(open);
    std::string src = "package p\nvar x = ";
    for (int i = 0; i < 200000; ++i) src += open;
    src += "1\n";
    auto f = parseGoFile(src);
    ASSERT_FALSE(f);
    EXPECT_EQ(base::errorAs<GoSyntaxError>(f.error())->line, 2);
  }
  // Nesting below the limit is fine.
  std::string src = "package p\nvar x = ";
  // 200 balanced parentheses must still parse, so that the limit does not refuse code that is deep
  // but valid.
  for (int i = 0; i < 200; ++i) src += "(";
  src += "1";
  for (int i = 0; i < 200; ++i) src += ")";
  EXPECT_EQ(errorLine(src + "\n"), 0);
}

}  // namespace
}  // namespace varnu::project
