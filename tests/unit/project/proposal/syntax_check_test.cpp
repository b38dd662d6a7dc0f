// The local syntax check with the real python3 and node of this machine, and
// with fake interpreters on PATH where the fault needs one.
#include "project/proposal/syntax_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "base/quote.h"
#include "platform/process.h"
#include "support/fixtures.h"

namespace varnu::project {
namespace {

const base::Context kBg = base::Context::background();

// For a creation the tests pass an empty before text together with create set to true. The mode of
// the snapshot is left at its default.
Change change(const std::string& path, const std::string& before, const std::string& after,
              bool create = false) {
  Change c;
  c.Before.Path = path;
  c.Before.Content = before;
  c.After = after;
  c.Create = create;
  return c;
}

// The message of CheckSyntax over one change, or "" when it passes.
std::string check(const Change& c) {
  // An empty result means that no problem was reported. That covers valid text, text that was
  // already broken and a checker that gave no verdict, so a test that expects "" has to make clear
  // which of these it means.
  EditPlan plan;
  plan.Changes = {c};
  base::Status s = CheckSyntax(kBg, plan);
  return s ? "" : s.error().message();
}

// rest begins with " at line N: " when the checker gave a line and with ": " when it did not,
// which is why the callers write the separator themselves.
std::string problemIn(const std::string& path, const std::string& rest) {
  return "the proposed edit introduces a syntax error in " + base::quote(path) + rest;
}

// Replaces PATH for the life of the object.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) {
    // The value is copied into a string before setenv runs, because setenv may change or move the
    // storage that getenv points to.
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// A folder of executable shell scripts standing in for interpreters.
class FakeTools {
 public:
  // relative may contain subfolders. Scripts must call programs by absolute path, because PATH
  // then names only the fake folder; shell builtins such as echo still work.
  void add(const std::string& relative, const std::string& script) {
    std::string path = dir.path() + "/" + relative;
    // The shebang is added here, so callers pass only the body. Together with the executable bit
    // it lets the file be started like a real interpreter.
    testing::writeFile(path, "#!/bin/sh\n" + script);
    ::chmod(path.c_str(), 0755);
  }
  testing::TempDir dir;
};

TEST(SyntaxCheck, PythonUnclosedBracketAndAFileThatWasBrokenBefore) {
  EXPECT_EQ(check(change("app/main.py", "x = (1,\n 2)\n", "x = (1,\n 2\n")),
            problemIn("app/main.py", " at line 1: '(' was never closed"));
  // Indentation errors are syntax errors too, and .pyi files are Python.
  EXPECT_EQ(check(change("types.pyi", "", "def f():\nreturn 1\n", true)),
            problemIn("types.pyi", " at line 2: expected an indented block after function "
                                   "definition on line 1"));
  // The text is broken before and after, in different ways. The edit did not introduce the fault,
  // so it passes.
  EXPECT_EQ(check(change("app/main.py", "x = (\n", "x = (1,\n")), "");
  EXPECT_EQ(check(change("app/main.py", "x = 1\n", "x = 2\n")), "");
}

TEST(SyntaxCheck, JavaScriptModuleAndCommonJSRules) {
  // A .js file passes when it is valid either as CommonJS or as a module, so both return and
  // export are accepted there. The endings .mjs and .cjs allow one reading each. The .CJS row
  // shows that case is ignored, and also that a shebang counts only at the start of the text,
  // where a byte order mark may precede it.
  struct Case {
    const char* path;
    const char* text;
    const char* problem;  // "" when it passes
  } cases[] = {
      {"src/a.mjs", "return 1;\n", "Illegal return statement"},
      {"src/a.js", "return 1;\n", ""},  // a CommonJS body may return
      {"src/a.js", "export const x = 1;\n", ""},
      {"src/a.cjs", "export const x = 1;\n", "Unexpected token 'export'"},
      {"src/a.CJS", "return 2\n#!/usr/bin/env node\n", "Invalid or unexpected token"},
      {"src/a.cjs", "\xEF\xBB\xBF#!/usr/bin/env node\nreturn 2\n", ""},
      {"src/a.js", "function (\n", "Function statements require a function name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + ": " + c.text);
    // JavaScript problems are reported without a line, so the message goes straight from the path
    // to ": ".
    std::string want = *c.problem ? problemIn(c.path, std::string(": ") + c.problem) : "";
    EXPECT_EQ(check(change(c.path, "", c.text, true)), want);
  }
  // Broken before the edit: not blamed.
  EXPECT_EQ(check(change("src/a.mjs", "return 0;\n", "return 1;\n")), "");
}

// Asks the installed node through its exit code: 0 means the function exists. A node that is
// missing, fails or takes more than ten seconds counts as unable to strip types.
bool nodeStripsTypes() {
  platform::ProcessOptions o;
  o.argv = {"node", "-e",
            "process.exit(typeof require('module').stripTypeScriptTypes === 'function' ? 0 : 1)"};
  auto r = platform::runProcess(kBg.withTimeout(std::chrono::seconds(10)), o);
  return r && r->success();
}

TEST(SyntaxCheck, TypeScriptOnlyWhereTheRuntimeStripsTypes) {
  Change bad = change("src/new.ts", "", "let x: = 1;\n", true);
  Change good = change("src/new.mts", "", "export const x: number = 1;\n", true);
  if (!nodeStripsTypes()) {
    // An older runtime gives no verdict, so the check passes.
    EXPECT_EQ(check(bad), "");
    EXPECT_EQ(check(good), "");
    // GTEST_SKIP returns from the test, so the two expectations after this block run only where
    // node can give a verdict.
    GTEST_SKIP() << "the installed node cannot strip TypeScript types; "
                    "only the pass without a verdict was checked";
  }
  EXPECT_EQ(check(bad), problemIn("src/new.ts", ": invalid TypeScript syntax"));
  EXPECT_EQ(check(good), "");
}

TEST(SyntaxCheck, GoInProcess) {
  const std::string ok = "package a\n\nfunc F() {}\n";
  const std::string broken = "package a\n\nfunc F() {\n";
  std::string message = check(change("pkg/a.go", ok, broken));
  EXPECT_TRUE(message.starts_with(problemIn("pkg/a.go", " at line 3: "))) << message;
  EXPECT_TRUE(check(change("pkg/new.go", "", broken, true)).starts_with(problemIn("pkg/new.go", " at line 3: ")));
  // The old text was already invalid, so the equally invalid new one passes. The next line is the
  // opposite case, an edit that repairs the file.
  EXPECT_EQ(check(change("pkg/a.go", "package a\nfunc (\n", broken)), "");
  EXPECT_EQ(check(change("pkg/a.go", broken, ok)), "");
}

TEST(SyntaxCheck, OnlyKnownExtensionsAreChecked) {
  FakeTools tools;
  // The fakes report a problem whatever they are given. An empty result in the loop below
  // therefore proves that no interpreter was asked, not that the text was accepted.
  const std::string problem = "echo '{\"line\":7,\"text\":\"fake problem\"}'\n";
  tools.add("python3", problem);
  tools.add("node", problem);
  ScopedPath path(tools.dir.path());
  // The last path has .py in a folder name only, so the extension has to come from the file name
  // itself.
  for (const char* p : {"a.rb", "data.json", "a.jsx", "a.tsx", "Makefile", "dir.py/file"}) {
    EXPECT_EQ(check(change(p, "", "(((", true)), "") << p;
  }
  // Upper-case extensions count too, and .cts reaches the fake node just as .PY reaches the fake
  // python3.
  EXPECT_EQ(check(change("A.PY", "", "x", true)), problemIn("A.PY", " at line 7: fake problem"));
  EXPECT_EQ(check(change("a.cts", "", "x", true)), problemIn("a.cts", " at line 7: fake problem"));
}

TEST(SyntaxCheck, InterpretersUnderWindowsAppsAreNotUsed) {
  FakeTools tools;
  const std::string problem = "echo '{\"text\":\"fake problem\"}'\n";
  tools.add("Microsoft/WindowsApps/python3", problem);
  tools.add("other/python", problem);
  {
    // The inner block ends this PATH before the next ScopedPath stores the current value. With
    // nothing but the WindowsApps folder on PATH no tool is found, and a check without a tool
    // passes.
    ScopedPath path(tools.dir.path() + "/Microsoft/WindowsApps");
    EXPECT_EQ(findSyntaxTool({"python3", "python"}), "");
    EXPECT_EQ(check(change("a.py", "", "x", true)), "");
  }
  // python3 is only a store stub there; python elsewhere is taken.
  ScopedPath path(tools.dir.path() + "/Microsoft/WindowsApps:" + tools.dir.path() + "/other");
  // python3 comes first in the list, but its only candidate lies under WindowsApps and is passed
  // over. The search then goes on to python and returns its full path.
  EXPECT_EQ(findSyntaxTool({"python3", "python"}), tools.dir.path() + "/other/python");
  EXPECT_EQ(check(change("a.py", "", "x", true)), problemIn("a.py", ": fake problem"));
}

TEST(SyntaxCheck, WhatTheCheckerGetsAndAnyFailureCountsAsNoProblem) {
  FakeTools tools;
  const std::string seen = tools.dir.path() + "/seen";
  // This fake records its environment, working folder and standard input, then prints null, which
  // means no problem. It calls env and cat by absolute path because the checker is started without
  // PATH.
  tools.add("python3", "/usr/bin/env > " + seen + ".env\npwd > " + seen + ".pwd\n/bin/cat > " +
                           seen + ".in\necho null\n");
  // TMP must be set for the test to see it passed on. Whether it was set before is remembered, so
  // that the process environment is left as it was found.
  const bool hadTmp = std::getenv("TMP") != nullptr;
  if (!hadTmp) ::setenv("TMP", "/tmp", 1);
  ::setenv("VARNU_TOKEN", "secret", 1);
  {
    ScopedPath path(tools.dir.path());
    EXPECT_EQ(check(change("a.py", "old\n", "new \"<x>\"\n")), "");
  }
  ::unsetenv("VARNU_TOKEN");
  // Copied into a string before TMP may be unset, since the expectation below still needs the
  // value.
  const std::string tmp = std::getenv("TMP");
  if (!hadTmp) ::unsetenv("TMP");
  // The checker receives both texts as one JSON object on standard input. Quotes and newlines are
  // escaped, while < and > stay as they are.
  EXPECT_EQ(testing::readFile(seen + ".in"),
            R"({"path":"a.py","before":"old\n","after":"new \"<x>\"\n","create":false})");
  const std::string env = testing::readFile(seen + ".env");
  EXPECT_NE(env.find("TMP=" + tmp + "\n"), std::string::npos) << env;
  // Each name is searched for anywhere in the listing, so a variable whose name merely ends in
  // PATH or HOME would fail the test as well.
  for (const char* absent : {"VARNU_TOKEN=", "PATH=", "HOME="}) {
    EXPECT_EQ(env.find(absent), std::string::npos) << absent << " in " << env;
  }
  // The checker runs in the system's temporary folder, not in the project. The extra newline is
  // the one pwd prints.
  EXPECT_EQ(testing::readFile(seen + ".pwd"), std::filesystem::temp_directory_path().string() + "\n");

  struct Case {
    const char* script;
    const char* want;  // the problem text, or "" for none
  } cases[] = {
      {"echo '{\"line\":2,\"text\":\"x\"}'; exit 1\n", ""},
      {"echo 'not json'\n", ""},
      {"echo '[1]'\n", ""},
      {"echo '\"text\"'\n", ""},
      {"echo '{\"line\":\"2\",\"text\":\"x\"}'\n", ""},
      {"echo '{\"line\":0,\"text\":\"zero\"}'\n", ": zero"},
      {"printf '{\"text\":\"%0300d\"}'\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    FakeTools t;
    t.add("python3", c.script);
    ScopedPath path(t.dir.path());
    std::string got = check(change("a.py", "", "x", true));
    // The null case has to be handled first, because the other branch reads the first character of
    // want.
    if (c.want == nullptr) {
      EXPECT_EQ(got, problemIn("a.py", ": " + std::string(kSyntaxMessageLimit, '0')));
    } else {
      EXPECT_EQ(got, *c.want ? problemIn("a.py", c.want) : "");
    }
  }
}

TEST(SyntaxCheck, ASlowCheckerIsKilledAndTheProposalPasses) {
  // The checker would sleep for an hour: the check returning at all shows it
  // was killed, and not before the checker's four seconds were up (a lower
  // bound only, which a busy machine cannot break).
  FakeTools tools;
  // exec turns the shell itself into sleep, so the process that gets killed is the sleeper and no
  // child of the shell is left behind.
  tools.add("python3", "exec /bin/sleep 3600\n");
  ScopedPath path(tools.dir.path());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(check(change("a.py", "", "x", true)), "");
  // The bound lies 100 ms under the four seconds to leave room for timer rounding. The steady
  // clock does not jump when the system time is changed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3900));
}

TEST(SyntaxCheck, CancellationIsReturnedAndStopsTheCheck) {
  EditPlan plan;
  // The text is invalid on purpose. With the context already cancelled the check must return the
  // cancellation, not the syntax error it could also have found.
  plan.Changes = {change("a.go", "", "package (", true)};
  base::Context ended = kBg.withCancel();
  ended.cancel();
  base::Status s = CheckSyntax(ended, plan);
  ASSERT_FALSE(s);
  EXPECT_TRUE(base::errorIs(s.error(), base::ErrorKind::kCanceled));
  EXPECT_EQ(base::errorAs<SyntaxError>(s.error()), nullptr);
  // The error carries its record for the repair instruction.
  plan.Changes.push_back(change("b.go", "", "package b\n", true));
  // The same plan under a live context now fails on syntax. The added b.go is valid, so the record
  // must still name a.go.
  s = CheckSyntax(kBg, plan);
  ASSERT_FALSE(s);
  const SyntaxError* e = base::errorAs<SyntaxError>(s.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Path, "a.go");
  EXPECT_EQ(e->Line, 1);
}

}  // namespace
}  // namespace varnu::project
