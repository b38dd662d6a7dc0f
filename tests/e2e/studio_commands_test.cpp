// The login, logout and models commands of the built binary against the fake
// Studio server, with standard input on a real pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/fake_studio.h"
#include "support/fixtures.h"
#include "support/runner.h"

namespace varnu::testing {
namespace {

// Drives login, logout and models against a fake server and checks the printed text, the exit
// code, the requests received and the settings left on disk. Each test has its own home, so stored
// settings pass between the runs of one test and not between tests. Answers are registered before
// the command starts, and login is given its token on a pseudo-terminal once the prompt appears.
// The constant is U+FFFD in UTF-8, expected wherever the server's text held a control character.
const std::string kReplacement = "\xEF\xBF\xBD";

// Keeps the low twelve bits, so a regular file's 0100600 becomes 0600. If stat fails, the
// expectation is recorded and the zeroed struct gives 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string settingsDir(const HomeFixture& home) { return home.configDir() + "/VarnuAI"; }
std::string settingsFile(const HomeFixture& home) { return settingsDir(home) + "/terminal.json"; }

// Runs `varnu login args...` on a terminal and types `typed` at the prompt.
RunResult loginTyping(const HomeFixture& home, std::vector<std::string> args,
                      const std::string& typed) {
  RunOptions o;
  o.args = {"login"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.env = home.env();
  o.stdinMode = StdinMode::kPty;
  VarnuProcess p = VarnuProcess::start(o);
  // ASSERT_TRUE returns without a value and would not compile in a function that returns a result.
  // With EXPECT_TRUE a missing prompt is recorded and the child is still waited for.
  EXPECT_TRUE(p.waitForStderr("Terminal token: "));
  p.type(typed);
  return p.wait();
}

TEST(Login, StoresTheTrimmedTokenWithoutEchoingIt) {
  SKIP_UNDER_WINE("a pseudo-terminal");
  FakeStudio studio;
  studio.on("GET", "/api/models", Answer::json(R"([{"id":"local","name":"L","location":"here"}])"));
  HomeFixture home;

  // The origin with trailing slashes; the token with spaces around it.
  RunResult r = loginTyping(home, {"--server", studio.origin() + "//"}, "  " + kToken + " \t\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Connected to " + studio.origin() + "\n");
  // The line break after the prompt is written by the command itself, since standard error is
  // captured apart from the terminal.
  EXPECT_EQ(r.err, "Terminal token: \n");
  EXPECT_EQ(r.ptyOut.find(kToken), std::string::npos) << r.ptyOut;
  EXPECT_EQ(r.ptyOut.find("AbCd"), std::string::npos) << r.ptyOut;

  ASSERT_EQ(studio.requests().size(), 1u);
  EXPECT_EQ(studio.requests()[0].path, "/api/models");
  // The token was typed with blanks around it, so an exact match shows it was trimmed before the
  // request.
  EXPECT_EQ(studio.requests()[0].header("Authorization"), "Bearer " + kToken);

  EXPECT_EQ(readFile(settingsFile(home)),
            R"({"server":")" + studio.origin() + R"(","token":")" + kToken + "\"}\n");
  // Owner-only access to both the file and its folder, because the token is stored as plain text.
  EXPECT_EQ(modeOf(settingsFile(home)), 0600u);
  EXPECT_EQ(modeOf(settingsDir(home)), 0700u);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(settingsDir(home))) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);  // no temporary file left behind

  // The stored connection serves the next command.
  RunResult models = runVarnu({.args = {"models"}, .env = home.env()});
  EXPECT_EQ(models.exitCode, 0) << models.err;
  EXPECT_EQ(models.out, "local   L (here)\n");
}

TEST(Login, WithoutATerminalFailsBeforeThePrompt) {
  FakeStudio studio;
  HomeFixture home;
  for (StdinMode mode : {StdinMode::kFile, StdinMode::kNull}) {
    // With kFile the input holds a well-formed token and is still refused: login wants a terminal,
    // not just readable text.
    RunResult r = runVarnu({.args = {"login", "--server", studio.origin()},
                            .env = home.env(),
                            .stdinMode = mode,
                            .stdinText = kToken + "\n"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "varnu: run login in an interactive terminal or provide VARNU_TOKEN through the "
              "environment\n");
  }
  EXPECT_TRUE(studio.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(settingsDir(home)));
}

TEST(Login, AFailedLoginLeavesTheEarlierSettingsAlone) {
  SKIP_UNDER_WINE("a pseudo-terminal");
  FakeStudio studio;
  // The JSON escape decodes to a real escape character. Only that character is replaced in the
  // output, so "[31m" remains as harmless text.
  studio.on("GET", "/api/models", Answer::json(R"({"error":"token \u001b[31mrevoked"})", 401));
  HomeFixture home;
  const std::string earlier = "{\"server\":\"https://old.example\",\"token\":\"old\"}\n";
  writeFile(settingsFile(home), earlier);
  auto before = snapshotTree(home.configDir());

  struct Case {
    std::vector<std::string> args;
    std::string typed;
    std::string err;  // after the prompt line
    // Only the first case reaches the server. The next two tokens have 42 and 44 characters and
    // fail the length check, and the last server value has a path after the origin.
    size_t requests;
  } cases[] = {
      {{"--server", studio.origin()}, kToken + "\n", "varnu: token " + kReplacement + "[31mrevoked\n", 1},
      {{"--server", studio.origin()}, kToken.substr(1) + "\n",
       "varnu: provide a 43-character Studio token\n", 0},
      {{"--server", studio.origin()}, kToken + "x\n", "varnu: provide a 43-character Studio token\n", 0},
      {{"--server", studio.origin() + "/api"}, kToken + "\n",
       "varnu: server must be an HTTPS origin or loopback HTTP origin\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // The server collects requests across cases, so the list is emptied to let each count stand
    // for one login.
    studio.clearRequests();
    RunResult r = loginTyping(home, c.args, c.typed);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // The bad server value is also reported after the prompt line, so the prompt comes first even
    // for an address that will be refused.
    EXPECT_EQ(r.err, "Terminal token: \n" + c.err);
    EXPECT_EQ(studio.requests().size(), c.requests);
    // Compares the whole configuration folder, so a stray extra file fails the test as well as a
    // changed setting.
    EXPECT_EQ(snapshotTree(home.configDir()), before);
  }

  RunResult extra = runVarnu({.args = {"login", "now"}, .env = home.env()});
  EXPECT_EQ(extra.exitCode, 1);
  EXPECT_EQ(extra.err, "varnu: usage: varnu login [--server URL]\n");
  EXPECT_EQ(readFile(settingsFile(home)), earlier);
}

TEST(Logout, RemovesTheSettingsAndIsFineWithoutThem) {
  HomeFixture home;
  writeFile(settingsFile(home), "{}\n");
  const std::string message =
      "Local token cleared. Revoke tokens in Studio to invalidate them on the server.\n";
  // The second round starts with the file already gone and must give the same message and exit
  // code. The token in the environment does not change the result either.
  for (int round = 0; round < 2; ++round) {
    RunResult r = runVarnu({.args = {"logout"}, .env = home.env({{"VARNU_TOKEN", kToken}})});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, message);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(settingsFile(home)));
  }
}

TEST(Models, OneAlignedSanitisedLinePerRoute) {
  FakeStudio studio;
  HomeFixture home;
  auto env = home.env({{"VARNU_TOKEN", kToken}, {"VARNU_SERVER", studio.origin() + "/"}});
  // One answer for each of the next three runs, in this order, so those runs cannot be swapped.
  // The third route spells its keys ID, Name and Location, and must be read like the others.
  studio.onSequence(
      "GET", "/api/models",
      {Answer::json(R"([{"id":"abc","name":"Fast","location":"EU","contextMax":8192},)"
                    R"({"id":"quality-7","name":"Q\u001b","location":"US"},)"
                    R"({"ID":"gpu\u00e9","Name":"G","Location":"L\r"}])"),
       Answer::json("[]"), Answer::json(R"({"error":"bad \u001b token"})", 401)});

  RunResult r = runVarnu({.args = {"models", "ignored", "words"}, .env = env});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "abc     Fast (EU)\n"
                   "quality-7 Q" + kReplacement + " (US)\n"
                   "gpu\u00e9    G (L" + kReplacement + ")\n");
  EXPECT_EQ(r.err, "");

  RunResult empty = runVarnu({.args = {"models"}, .env = env});
  EXPECT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "");

  RunResult refused = runVarnu({.args = {"models"}, .env = env});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "varnu: bad " + kReplacement + " token\n");

  // This environment has neither variable and no settings file was written, so there is no
  // connection to use.
  RunResult noLogin = runVarnu({.args = {"models"}, .env = home.env()});
  EXPECT_EQ(noLogin.exitCode, 1);
  EXPECT_EQ(noLogin.err, "varnu: run varnu login first\n");
}

TEST(Errors, AServerTextEchoingTheTokenIsPrintedMasked) {
  FakeStudio studio;
  HomeFixture home;
  studio.on("GET", "/api/models",
            Answer::json(R"({"error":"token )" + kToken + R"( is not valid"})", 401));
  // The token from the environment, and from the settings file.
  RunResult fromEnv = runVarnu(
      {.args = {"models"},
       .env = home.env({{"VARNU_TOKEN", kToken}, {"VARNU_SERVER", studio.origin()}})});
  EXPECT_EQ(fromEnv.exitCode, 1);
  EXPECT_EQ(fromEnv.err, "varnu: token [token] is not valid\n");
  // The next run has no token variable, so the token to mask can come only from this file.
  writeFile(settingsFile(home),
            R"({"server":")" + studio.origin() + R"(","token":")" + kToken + "\"}\n");
  RunResult fromFile = runVarnu({.args = {"models"}, .env = home.env()});
  EXPECT_EQ(fromFile.err, "varnu: token [token] is not valid\n");
  // And the token typed at login.
  SKIP_UNDER_WINE("a pseudo-terminal");
  // The skip stands just above, so the two earlier checks still run where there is no
  // pseudo-terminal.
  RunResult typed = loginTyping(home, {"--server", studio.origin()}, kToken + "\n");
  EXPECT_EQ(typed.err, "Terminal token: \nvarnu: token [token] is not valid\n");
}

TEST(Login, EndingSignalsAtTheTokenPromptRestoreEcho) {
  SKIP_UNDER_WINE("a pseudo-terminal");
  HomeFixture home;
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    // The signal arrives while the prompt is waiting for a token, so no server needs to listen at
    // this address.
    VarnuProcess p = VarnuProcess::start(
        {.args = {"login", "--server", "http://127.0.0.1:9"}, .env = home.env(),
         .stdinMode = StdinMode::kPty});
    ASSERT_TRUE(p.waitForStderr("Terminal token: "));
    // Echo must be seen off first; otherwise the last check would pass even if the command had
    // never touched the terminal.
    EXPECT_FALSE(p.terminalEchoes());
    p.signal(sig);
    RunResult r = p.wait();
    // The process must die from the signal itself, not exit with a code of its own, so that its
    // parent can tell what ended it.
    EXPECT_EQ(r.signal, sig) << "ends as the signal would";
    // Asked after the child has ended, because terminal settings outlive the process that changed
    // them.
    EXPECT_TRUE(p.terminalEchoes());
  }
}

}  // namespace
}  // namespace varnu::testing
