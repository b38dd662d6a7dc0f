/*
 * Runs the command dispatcher in-process and checks what it writes and returns. dispatch() passes
 * an argument list to run() with two in-memory writers as streams and collects both texts and the
 * status in an Outcome. The cases cover the ways to ask for help, command lines refused with a
 * usage message, and the layout of the help text.
 */
#include "cli/dispatch.h"

#include <gtest/gtest.h>

#include "cli/help.h"

namespace varnu::cli {
namespace {

struct Outcome {
  std::string out, err;
  base::Status status;
};

Outcome dispatch(std::vector<std::string> args) {
  base::StringWriter out, err;
  Streams io{out, err};
  Outcome o;
  o.status = run(base::Context::background(), args, io);
  o.out = out.text();
  o.err = err.text();
  return o;
}

TEST(Dispatch, HelpForNoArgumentsAndHelpWords) {
  // An empty argument list asks for help too, and words after "help" are ignored.
  for (auto args : std::vector<std::vector<std::string>>{{}, {"help"}, {"--help"}, {"-h"},
                                                         {"help", "ask", "x"}}) {
    Outcome o = dispatch(args);
    ASSERT_TRUE(o.status);
    EXPECT_EQ(o.out, helpText());
    EXPECT_EQ(o.err, "");
  }
}

// Command names are case-sensitive, and an empty string is an unknown command, unlike an empty
// list. Options must match in full: "--line" is not taken for "--lines".
TEST(Dispatch, UsageErrorsOfTheDispatcher) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"logout", "x"}, "usage: varnu logout"},
      {{"prepare"}, "usage: varnu prepare npm"},
      {{"prepare", "npm", "x"}, "usage: varnu prepare npm"},
      {{"prepare", "pip"}, "usage: varnu prepare npm"},
      {{"changes", "--line"}, "usage: varnu changes [--lines]"},
      {{"changes", "--lines", "x"}, "usage: varnu changes [--lines]"},
      {{"undo", "now"}, "usage: varnu undo"},
      {{"recover", "--force"}, "usage: varnu recover"},
      {{"editor"}, "use varnu editor --stdio from the Varnu editor integration"},
      {{"editor", "--stdio", "x"}, "use varnu editor --stdio from the Varnu editor integration"},
      {{"verify"}, "usage: varnu verify python|go|node|npm"},
      {{"verify", "rust"}, "usage: varnu verify python|go|node|npm"},
      {{"verify", "go", "x"}, "usage: varnu verify python|go|node|npm"},
      {{"Ask", "x"}, "unknown command. Run varnu help"},
      {{"HELP"}, "unknown command. Run varnu help"},
      {{""}, "unknown command. Run varnu help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Outcome o = dispatch(c.args);
    ASSERT_FALSE(o.status);
    EXPECT_EQ(o.status.error().message(), c.error);
    // The error travels in the status alone; the dispatcher itself prints nothing on either
    // stream.
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
  }
}

TEST(Dispatch, HelpTextLayout) {
  const std::string& h = helpText();
  // rfind with position 0 can match only at the start, so this is a prefix test. The version is
  // part of the expected text and has to change along with it.
  EXPECT_EQ(h.rfind("Varnu AI CLI 0.4.81\n\n  varnu login [--server URL]  ", 0), 0u);
  EXPECT_NE(h.find("  varnu review [--preview] [-f FILE] [\"focus\"]  Preview or review a Git diff\n"),
            std::string::npos);
  EXPECT_NE(h.find("Set up a token from Studio \u2192 Desktop & CLI\n"), std::string::npos);
  EXPECT_EQ(h.back(), '\n');
  // The notes come in their fixed order.
  const char* order[] = {"-f may be repeated", "--reference PATH", "--changed", "--model quality",
                         "Options precede the prompt", "edit --verify", "--revision-model ROUTE",
                         "--compare-tests", "--instructions", "After a failed test"};
  size_t at = 0;
  for (const char* note : order) {
    // Each search begins where the previous note was found, so a note that appears only earlier in
    // the text fails the check.
    size_t next = h.find(note, at);
    ASSERT_NE(next, std::string::npos) << note;
    at = next;
  }
}

}  // namespace
}  // namespace varnu::cli
