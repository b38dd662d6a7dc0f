/*
 * Runs the command that previews which AGENTS.md files apply to a selection of existing and new
 * files. Each test builds a temporary project and calls the command through preview, which gathers
 * both streams and the returned status. Applicable instructions go to the output stream, while the
 * notice that there are none, the help text and flag errors go to the error stream.
 */
#include "cli/instructions.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixtures.h"

namespace varnu::cli {
namespace {

using testing::TempDir;
using testing::writeFile;

struct Outcome {
  std::string out, err;
  base::Status status;
};

Outcome preview(const std::string& root, std::vector<std::string> args) {
  base::StringWriter out, err;
  Streams io{out, err};
  Outcome o;
  o.status = previewRepositoryInstructions(args, io, root);
  o.out = out.text();
  o.err = err.text();
  return o;
}

TEST(InstructionsCommand, PrintsApplicableFilesSanitised) {
  TempDir project;
  writeFile(project.path() + "/AGENTS.md", "Use tabs.\r\nKeep it \u00e9 short.\n");
  writeFile(project.path() + "/src/AGENTS.md", "Nested \u2028 rule\n");
  writeFile(project.path() + "/src/app.py", "x\n");
  std::filesystem::create_directory(project.path() + "/docs");

  // The existing file brings in the root and the src instructions, the new one only the root's,
  // which must still be printed once. The backslash path has to resolve to the docs folder created
  // above.
  Outcome o = preview(project.path(), {"-f", "src/app.py:1-1", "--new", "docs\\guide.md"});
  ASSERT_TRUE(o.status) << o.status.error().message();
  // The carriage return is gone, the accented letter stays, and the line separator U+2028 becomes
  // U+FFFD. The root file comes before the nested one.
  EXPECT_EQ(o.out,
            "\nAGENTS.md\nUse tabs.\nKeep it \u00e9 short.\n\n"
            "\nsrc/AGENTS.md\nNested \ufffd rule\n\n");
  EXPECT_EQ(o.err, "");
}

TEST(InstructionsCommand, NoFilesHelpAndErrors) {
  TempDir project;
  writeFile(project.path() + "/docs/guide.md", "x\n");

  Outcome none = preview(project.path(), {});
  ASSERT_TRUE(none.status);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "No applicable AGENTS.md instructions.\n");

  // Asking for help counts as success, although its text goes to the error stream.
  Outcome help = preview(project.path(), {"-h"});
  EXPECT_TRUE(help.status);
  EXPECT_NE(help.err.find("new file path, repeatable"), std::string::npos);
  EXPECT_NE(help.err.find("selected path or path:START-END, repeatable"), std::string::npos);

  Outcome unknown = preview(project.path(), {"--bogus"});
  EXPECT_FALSE(unknown.status);
  EXPECT_NE(unknown.err.find("flag provided but not defined"), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"extra"}, "usage: varnu instructions [-f FILE] [--new FILE]"},
      {{"-f", "a.py", "--", "x"}, "usage: varnu instructions [-f FILE] [--new FILE]"},
      {{"--new", "docs/guide.md"},
       "\"docs/guide.md\" already exists. Select it as an existing file to edit"},
      {{"--new", "nodir/guide.md"},
       "\"nodir/guide.md\" needs an existing regular parent directory"},
      {{"-f", ".env"}, "cannot use repository instructions for \".env\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Outcome o = preview(project.path(), c.args);
    ASSERT_FALSE(o.status);
    EXPECT_EQ(o.status.error().message(), c.error);
    EXPECT_EQ(o.out, "");
  }
}

}  // namespace
}  // namespace varnu::cli
