/*
 * Fills a folder with plain, hidden, reserved and linked entries and checks the exact list
 * CompletePath offers for each typed beginning.
 */
#include "project/selection/path_completion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/fixtures.h"

namespace varnu::project {
namespace {

using testing::TempDir;
using testing::writeFile;

TEST(CompletePath, OffersWhatASelectionCouldNameAndFollowsNoLink) {
  TempDir project, outside;
  for (const char* rel : {"src/app.py", "src/App2.py", "src/lib/x.go", "Setup.cfg",
                          "with space.txt", ".hidden/h.txt", ".env", "id_rsa", ".git/HEAD"}) {
    std::filesystem::create_directories(
        std::filesystem::path(project.path() + "/" + rel).parent_path());
    writeFile(project.path() + "/" + rel, "x\n");
  }
  writeFile(outside.path() + "/secret.txt", "s\n");
  // The links lead to a folder outside and a file inside the project; neither is offered, and
  // nothing is listed beneath the first.
  ASSERT_EQ(::symlink(outside.path().c_str(), (project.path() + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("src/app.py", (project.path() + "/shortcut.py").c_str()), 0);
  platform::RootDir root = *platform::RootDir::open(project.path());

  // Letter case is ignored, backslashes are read as slashes, and folders end in a slash so typing
  // can go on. Hidden folders appear only after a typed dot; .env and .git do not appear even
  // then.
  struct Case {
    std::string typed;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"Setup.cfg", "src/", "with space.txt"}},
      {"s", {"Setup.cfg", "src/"}},
      {"src/a", {"src/App2.py", "src/app.py"}},
      {".\\src\\L", {"src/lib/"}},
      {"src/lib/", {"src/lib/x.go"}},
      {".", {".hidden/"}},
      {"link/", {}},
      {"link/s", {}},
      {"shortcut", {}},
      {"../", {}},
      {"src/app.py:1-2", {}},
      {"missing/", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(CompletePath(root, c.typed), c.want);
  }
}

}  // namespace
}  // namespace varnu::project
