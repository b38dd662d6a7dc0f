/*
 * Runs FlagSet over a fixed set of three options and checks the stored values, the leftover words,
 * the status and the text sent to the output callback. parse() builds a new FlagSet for each
 * argument list and copies the results into a Parsed, so the tests compare plain values. A failed
 * parse must emit its diagnostic followed by kUsage, while a help request emits kUsage alone.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

namespace varnu::base {
namespace {

struct Parsed {
  std::string output;
  Status status;
  std::vector<std::string> rest;
  std::string server;
  bool preview = false;
  std::vector<std::string> files;
};

Parsed parse(std::vector<std::string> args) {
  Parsed p;
  // The callback appends to p.output, so the checks see the joined text however many pieces it
  // arrives in.
  FlagSet flags("review", [&p](std::string_view s) { p.output += s; });
  std::string* server = flags.stringFlag("server", "https://x.example", "Varnu AI server URL");
  bool* preview = flags.boolFlag("preview", false, "show the diff without sending it");
  FileArgs files;
  flags.var(&files, "f", "selected path or path:START-END, repeatable");
  p.status = flags.parse(args);
  p.rest = flags.args();
  // Read through the pointers only after flags.parse has run; before that they cannot reflect the
  // arguments.
  p.server = *server;
  p.preview = *preview;
  p.files = files.values();
  return p;
}

// Options are listed by name, not in the order parse() registers them, and the false default of
// -preview is not shown.
const char* kUsage =
    "Usage of review:\n"
    "  -f value\n"
    "    \tselected path or path:START-END, repeatable\n"
    "  -preview\n"
    "    \tshow the diff without sending it\n"
    "  -server string\n"
    "    \tVarnu AI server URL (default \"https://x.example\")\n";

TEST(FlagSet, ParsesTheOptionConvention) {
  // One or two dashes mean the same, and a value may follow "=" or be the next argument. "focus"
  // ends option parsing, so the later "-f" and "c" land in rest and files keeps two entries.
  Parsed p = parse({"--server=https://a", "-preview", "-f", "a.py", "--f=b.py:1-2", "focus",
                    "-f", "c"});
  ASSERT_TRUE(p.status);
  EXPECT_EQ(p.server, "https://a");
  EXPECT_TRUE(p.preview);
  EXPECT_EQ(p.files, (std::vector<std::string>{"a.py", "b.py:1-2"}));
  EXPECT_EQ(p.rest, (std::vector<std::string>{"focus", "-f", "c"}));
  EXPECT_EQ(p.output, "");

  // "--" ends the options and is dropped itself, so the "-f" behind it is an ordinary word.
  Parsed dash = parse({"-preview=false", "--", "-f", "x"});
  ASSERT_TRUE(dash.status);
  EXPECT_FALSE(dash.preview);
  EXPECT_EQ(dash.rest, (std::vector<std::string>{"-f", "x"}));

  Parsed single = parse({"-", "x"});  // a lone dash is not an option
  ASSERT_TRUE(single.status);
  EXPECT_EQ(single.rest, (std::vector<std::string>{"-", "x"}));
}

TEST(FlagSet, ReportsErrorsWithDiagnosticAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--server"}, "flag needs an argument: -server"},
      {{"-preview=maybe"}, "invalid boolean value \"maybe\" for -preview: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-f", "1", "-f", "2", "-f", "3", "-f", "4", "-f", "5", "-f", "6", "-f", "7", "-f", "8",
        "-f", "9"},
       "invalid value \"9\" for flag -f: select at most eight files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Parsed p = parse(c.args);
    ASSERT_FALSE(p.status);
    EXPECT_EQ(p.status.error().message(), c.error);
    EXPECT_EQ(p.output, c.error + "\n" + kUsage);
  }
}

TEST(FlagSet, HelpPrintsUsageOnly) {
  for (const char* arg : {"-h", "--help", "-help"}) {
    Parsed p = parse({arg});
    ASSERT_FALSE(p.status);
    EXPECT_TRUE(errorIs(p.status.error(), ErrorKind::kFlagHelp));
    EXPECT_EQ(p.status.error().message(), "flag: help requested");
    EXPECT_EQ(p.output, kUsage);
  }
}

TEST(FlagSet, DefaultsShowNonZeroValuesAndShortNamesInline) {
  FlagSet flags("x", [](std::string_view) {});
  flags.boolFlag("v", true, "verbose");
  flags.stringFlag("model", "", "model `route` name");
  // The back-quoted word of the description becomes the placeholder after -model, and the empty
  // default is left out. A one-letter boolean keeps its description on the same line.
  EXPECT_EQ(flags.defaults(),
            "  -model route\n    \tmodel route name\n"
            "  -v\tverbose (default true)\n");
}

}  // namespace
}  // namespace varnu::base
