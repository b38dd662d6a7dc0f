// The user's folders on Windows: the configuration folder from %APPDATA% (or
// the shell's roaming folder), the data folder only from an absolute
// %LOCALAPPDATA%, both written with "/".
#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace varnu::platform {
namespace {

TEST(WindowsUserDirs, ConfigurationFolderIsTheRoamingOne) {
  {
    testing::ScopedEnv appData("APPDATA", "C:\\Users\\\u00e9l\u00e8ve\\AppData\\Roaming");
    auto dir = userConfigDir();
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(*dir, "C:/Users/\u00e9l\u00e8ve/AppData/Roaming");
  }
  testing::ScopedEnv appData("APPDATA", std::nullopt);
  auto known = userConfigDir();
  ASSERT_TRUE(known) << known.error().message();
  EXPECT_EQ(known->substr(1, 2), ":/") << *known;
  EXPECT_EQ(known->find('\\'), std::string::npos) << *known;
}

TEST(WindowsUserDirs, DataFolderOnlyFromAnAbsoluteLocalAppData) {
  struct Case {
    std::optional<std::string> local;
    std::optional<std::string> want;
  } cases[] = {
      {"C:\\Users\\u\\AppData\\Local", "C:/Users/u/AppData/Local"},
      {"d:/data", "d:/data"},
      {"\\\\server\\share\\local", "//server/share/local"},
      {"AppData\\Local", std::nullopt},
      {"C:relative", std::nullopt},
      {"\\rooted-without-drive", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local.value_or("(unset)"));
    testing::ScopedEnv local("LOCALAPPDATA", c.local);
    EXPECT_EQ(userDataDir(), c.want);
  }
}

}  // namespace
}  // namespace varnu::platform
