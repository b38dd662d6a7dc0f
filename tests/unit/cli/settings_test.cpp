/*
 * Checks where the connection settings come from and which values are accepted. The tests that
 * read a connection point the user configuration folder at a temporary one, so the settings of the
 * machine take no part. A non-empty VARNU_TOKEN selects the environment and leaves the file out;
 * otherwise server and token both come from the file. Values from either source face the same
 * rules for the server origin and the token.
 */
#include "cli/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "support/fixtures.h"

namespace varnu::cli {
namespace {

using testing::kToken;
using testing::ScopedEnv;

TEST(ConfigFile, UnderTheUserConfigurationFolder) {
#ifdef _WIN32
  const std::string folder = "C:/somewhere/config";
#else
  const std::string folder = "/somewhere/config";
#endif
  // Nothing is created under this folder, because configFile only has to build the path.
  ScopedEnv config(testing::kConfigDirVariable, folder);
  EXPECT_EQ(configFile().value(), folder + "/VarnuAI/terminal.json");
}

TEST(ReadConnection, EnvironmentFirstThenTheSettingsFile) {
  testing::TempDir home;
  ScopedEnv config(testing::kConfigDirVariable, home.path());
  const std::string settings = home.path() + "/VarnuAI/terminal.json";
  // The unknown key extra must not make the file invalid.
  const std::string stored =
      R"({"server":"https://stored.example","token":")" + kToken + R"(","extra":[1]})";
  const std::string originError = "server must be an HTTPS origin or loopback HTTP origin";
  const std::string tokenError = "provide a 43-character Studio token";

  // An absent optional means the variable or file does not exist, which differs from an empty
  // string. An empty token still falls back to the file, and VARNU_SERVER is then ignored too. An
  // empty wantError marks a case that must succeed. With both keys missing, the server error is
  // the one returned.
  struct Case {
    const char* name;
    std::optional<std::string> token, server;  // VARNU_TOKEN, VARNU_SERVER
    std::optional<std::string> file;           // settings file content
    std::string wantServer, wantToken, wantError;
  } cases[] = {
      {"env token ignores the file and its server", kToken, std::nullopt, stored,
       defaultServer(), kToken, ""},
      {"env server loses every trailing slash", kToken, "http://127.0.0.1:9///", stored,
       "http://127.0.0.1:9", kToken, ""},
      {"env server with a path", kToken, "https://a.example/api/", std::nullopt, "", "",
       originError},
      {"env token is not trimmed", " " + kToken, std::nullopt, std::nullopt, "", "", tokenError},
      {"empty env token reads the file", "", "http://localhost", stored,
       "https://stored.example", kToken, ""},
      {"no file", std::nullopt, std::nullopt, std::nullopt, "", "", "run varnu login first"},
      {"not JSON", std::nullopt, std::nullopt, "{server", "", "",
       "invalid CLI settings. Run varnu login again"},
      {"not an object", std::nullopt, std::nullopt, R"(["https://a.example"])", "", "",
       "invalid CLI settings. Run varnu login again"},
      {"null", std::nullopt, std::nullopt, " null\n", "", "",
       "invalid CLI settings. Run varnu login again"},
      {"empty list", std::nullopt, std::nullopt, "[]", "", "",
       "invalid CLI settings. Run varnu login again"},
      {"a text", std::nullopt, std::nullopt, R"("x")", "", "",
       "invalid CLI settings. Run varnu login again"},
      {"a number", std::nullopt, std::nullopt, "1", "", "",
       "invalid CLI settings. Run varnu login again"},
      {"two values", std::nullopt, std::nullopt, stored + "{}", "", "",
       "invalid CLI settings. Run varnu login again"},
      {"missing keys", std::nullopt, std::nullopt, "{}", "", "", originError},
      {"stored token invalid", std::nullopt, std::nullopt,
       R"({"server":"https://a.example","token":"short"})", "", "", tokenError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv token("VARNU_TOKEN", c.token);
    ScopedEnv server("VARNU_SERVER", c.server);
    // Removes what the previous case stored, or a case without a file would read the old one.
    // Removing a file that does not exist is no error.
    std::filesystem::remove(settings);
    if (c.file) testing::writeFile(settings, *c.file);
    auto conn = readConnection();
    if (!c.wantError.empty()) {
      ASSERT_FALSE(conn);
      EXPECT_EQ(conn.error().message(), c.wantError);
      continue;
    }
    ASSERT_TRUE(conn) << conn.error().message();
    EXPECT_EQ(conn->Server, c.wantServer);
    EXPECT_EQ(conn->Token, c.wantToken);
  }
}

TEST(ReadConnection, OtherReadFailuresAreReturned) {
  testing::TempDir home;
  ScopedEnv config(testing::kConfigDirVariable, home.path());
  // With a token set, the file would not be read and the failure would not appear.
  ScopedEnv token("VARNU_TOKEN", std::nullopt);
  // A folder in place of the file makes the read fail although the path exists. Such a failure
  // must name the file and must not be taken for a missing login.
  std::filesystem::create_directories(home.path() + "/VarnuAI/terminal.json");
  auto conn = readConnection();
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.error().message().find("terminal.json"), std::string::npos)
      << conn.error().message();
  EXPECT_NE(conn.error().message(), "run varnu login first");
}

}  // namespace
}  // namespace varnu::cli
