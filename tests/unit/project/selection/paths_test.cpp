/*
 * Pins down the rules for paths and text with tables of strings, without touching any file.
 * ApprovedPath decides whether a relative path may be used at all, while parseSelection splits an
 * argument into a path and an optional line range. SelectionPath takes the path part alone, and
 * SamePath and lowerPath compare without regard to case. The last two tests cover the content
 * itself: which characters text may hold and how its lines are counted.
 */
#include "project/selection/paths.h"

#include <gtest/gtest.h>

namespace varnu::project {
namespace {

// Reserved names are compared per path element and without regard to case, so "sub/.GIT" is
// refused while "src/.github" passes. "com" and "lpt" are device names when exactly one more
// character follows: "coma.md" is refused, "com" and "com10.md" are not. That character is counted
// as a code point, which is why the two-byte superscript one is caught.
TEST(ApprovedPath, RefusedAndApprovedNames) {
  struct Case {
    std::string path;
    bool approved;
  } cases[] = {
      // Plain project paths.
      {"src/app.py", true},
      {"a", true},
      {"environment.md", true},
      {"aux2.md", true},
      {"com10.md", true},
      {"com", true},
      {"lpt", true},
      {"console.log", true},
      {"docs/aux.tar.gz", true},  // the extension is only the last one
      {"my.env", true},
      {"src/.github/ci.yml", true},
      {"keys/server.pem.txt", true},
      {"na\u00efve.txt", true},
      // Not a clean relative path.
      {"", false},
      {".", false},
      {"/etc/passwd", false},
      {"src/", false},
      {"src//app.py", false},
      {"./src/app.py", false},
      {"src/./app.py", false},
      {"../x", false},
      {"src/../x", false},
      {"..", false},
      {"src\\app.py", false},
      {"c:x", false},
      {"a.txt:1-3", false},
      // Control characters, C0 and C1.
      {std::string("a\0b", 3), false},
      {"a\tb", false},
      {"a\nb", false},
      {"a\x7f" "b", false},
      {"a\u0085b", false},
      {"a\u009fb", false},
      // Reserved elements in any folder and any letter case.
      {".git/config", false},
      {"sub/.GIT", false},
      {".env", false},
      {".env.production", false},
      {"config/.ENV", false},
      {".envrc", false},
      {"src/.varnu-stage-1234", false},
      {"notes.txt~", false},
      {"dir./x", false},
      {"dir /x", false},
      {"name ", false},
      {".npmrc", false},
      {"home/.netrc", false},
      {".ssh/known_hosts", false},
      {".aws/config", false},
      {".kube/config", false},
      {"Credentials", false},
      {"terminal.json", false},
      {"a/b/Terminal.JSON", false},
      {"id_rsa", false},
      {"keys/ID_ED25519", false},
      {"keys/server.PEM", false},
      {"cert.pfx", false},
      {"cert.p12", false},
      {"tls/site.key", false},
      {".pem", false},
      // Device names with and without an extension.
      {"con", false},
      {"PRN.txt", false},
      {"docs/aux.md", false},
      {"nul", false},
      {"com7", false},
      {"COM1.txt", false},
      {"coma.md", false},
      {"lpt9", false},
      {"lptx", false},
      {"src/lpt1/x.py", false},
      {"com\u00b9.txt", false},  // four characters, five bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ApprovedPath(c.path), c.approved);
  }
}

// A range counts both ends: 1-160 and 41-200 are 160 lines and pass, 1-161 is 161 and fails. Start
// and end 0 stand for a selection without a range, so a written range must start at 1 or later.
TEST(Selection, SyntaxAndRanges) {
  // For refused arguments want stays empty and is not compared. The largest 64-bit number is
  // accepted as a one-line range; one more no longer fits and is refused instead of wrapping
  // round.
  struct Case {
    std::string argument;
    bool ok;
    fileSelection want;
  } cases[] = {
      {"src/app.py", true, {"src/app.py", 0, 0}},
      {"src\\app.py:3-5", true, {"src/app.py", 3, 5}},
      {"./src/app.py:3-5", true, {"src/app.py", 3, 5}},
      {".\\src\\app.py", true, {"src/app.py", 0, 0}},
      {"././a", true, {"./a", 0, 0}},  // only one leading ./ is dropped
      {".", true, {".", 0, 0}},
      {" a.txt ", true, {" a.txt ", 0, 0}},  // not trimmed
      {"a.txt:1-160", true, {"a.txt", 1, 160}},
      {"a.txt:41-200", true, {"a.txt", 41, 200}},
      {"a.txt:7-7", true, {"a.txt", 7, 7}},
      {"a.txt:+3-+5", true, {"a.txt", 3, 5}},
      {"a.txt:007-010", true, {"a.txt", 7, 10}},
      {"a:b.txt:1-2", false, {}},  // the range is cut at the first colon
      {"a.txt:1-161", false, {}},
      {"a.txt:5-4", false, {}},
      {"a.txt:0-3", false, {}},
      {"a.txt:3", false, {}},
      {"a.txt:x-y", false, {}},
      {"a.txt:", false, {}},
      {"a.txt:-", false, {}},
      {"a.txt:1-", false, {}},
      {"a.txt:-1-3", false, {}},
      {"a.txt: 1-3", false, {}},
      {"a.txt:1-3 ", false, {}},
      {"a.txt:1_0-12", false, {}},
      {"a.txt:0x1-0x2", false, {}},
      {"a.txt:1-2-3", false, {}},
      {"a.txt:9223372036854775807-9223372036854775807", true,
       {"a.txt", INT64_MAX, INT64_MAX}},
      {"a.txt:9223372036854775808-9223372036854775808", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    auto got = parseSelection(c.argument);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    } else {
      // Every refusal gives the same message, whether the syntax, the order or the length of the
      // range is wrong.
      EXPECT_EQ(got.error().message(), "use path:START-END to select up to 160 inclusive lines");
    }
  }
}

TEST(Selection, PathPartAndComparison) {
  EXPECT_EQ(SelectionPath("src\\app.py:3-5"), "src/app.py");
  // What follows the colon is dropped without being checked, so an argument that parseSelection
  // refuses still yields its path.
  EXPECT_EQ(SelectionPath("./a/b:x"), "a/b");
  EXPECT_EQ(SelectionPath("a"), "a");
  EXPECT_TRUE(SamePath("Src/App.PY", "src/app.py"));
  // Case is folded for letters beyond ASCII too, not just for A to Z.
  EXPECT_TRUE(SamePath("\u00c4RGER.md", "\u00e4rger.md"));
  EXPECT_FALSE(SamePath("a/b", "a/c"));
  EXPECT_EQ(lowerPath("DOCS/\u00c9t\u00c9.MD"), "docs/\u00e9t\u00e9.md");
  // The literal is split because "B" is a hex digit and would become part of the escape.
  EXPECT_EQ(lowerPath("A\xff" "B"), "a\xff" "b");  // invalid bytes stay
}

TEST(ValidContent, ControlsBidiAndEncoding) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain\ttext\r\nmore\n", true},
      {"\u00fcml\u00e4ute \u4e2d\u6587 \U0001F600", true},
      {"\u200d joiner is not a bidi control", true},
      {"escape \x1b[31m", false},
      {std::string("nul \0", 5), false},
      {"bell \a", false},
      {"form feed \f", false},
      {"vertical tab \v", false},
      {"delete \x7f", false},
      {"c1 \u0085", false},
      {"c1 \u009b", false},
      {"override \u202e", false},
      {"arabic mark \u061c", false},
      {"ltr mark \u200e", false},
      {"rtl mark \u200f", false},
      {"embedding \u202a", false},
      {"isolate \u2066", false},
      {"pop isolate \u2069", false},
      {"invalid \xff", false},
      {"truncated \xe2\x82", false},
      {"overlong \xc0\xaf", false},
      {"surrogate \xed\xa0\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(validContent(c.text), c.valid);
  }
}

// Each line feed ends a line, and a rest without one counts as one more: "a\nb" is 1 + 1 and
// "a\nb\n" is 2 + 0. A carriage return alone ends nothing, so "a\rb" is one line.
TEST(LineCount, CountsLinesWithAndWithoutFinalNewline) {
  struct Case {
    std::string text;
    int64_t lines;
  } cases[] = {
      {"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"a\nb\n", 2},
      {"\n", 1}, {"\n\n", 2}, {"a\r\nb\r\n", 2}, {"a\rb", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lineCount(c.text), c.lines);
  }
}

}  // namespace
}  // namespace varnu::project
