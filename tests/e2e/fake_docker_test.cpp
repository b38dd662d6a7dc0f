// The built varnu over a fake docker on PATH, for what a real engine cannot be
// made to show on cue: npm output holding control characters, and an input
// that ends while `docker image inspect` is still running.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "editor_fixture.h"
#include "support/fixtures.h"

namespace varnu::testing {
namespace {

// Answers as an engine holding the Node image and a prepared volume would;
// the container prints FAKE_NPM_OUTPUT and exits with FAKE_NPM_STATUS. With
// FAKE_INSPECT_STARTED set, `image inspect` marks that file and never ends.
constexpr std::string_view kFakeDocker = R"(#!/bin/sh
shift 2
case "$1 $2" in
  "image inspect")
    if [ -n "${FAKE_INSPECT_STARTED:-}" ]; then : > "$FAKE_INSPECT_STARTED"; exec sleep 120; fi
    case "$4" in
      "{{.Id}}") echo sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa ;;
      *) echo linux/amd64 ;;
    esac ;;
  "volume create") ;;
  "volume inspect") for name; do :; done; echo "local 0 ${name#varnu-npm-}" ;;
  create*) ;;
  start*) printf '%s' "$FAKE_NPM_OUTPUT"; exit "$FAKE_NPM_STATUS" ;;
  inspect*) echo "exited $FAKE_NPM_STATUS" ;;
  rm*) ;;
  *) exit 9 ;;
esac
)";

class FakeDockerRun : public EditorTest {
 protected:
  void SetUp() override {
    writeFile(bin.path() + "/docker", std::string(kFakeDocker));
    ::chmod((bin.path() + "/docker").c_str(), 0755);
  }

  // The fake first on PATH, the engine named by DOCKER_HOST, and `extra`.
  std::map<std::string, std::string> dockerEnv(std::map<std::string, std::string> extra) const {
    extra["PATH"] = bin.path() + ":/usr/bin:/bin";
    extra["DOCKER_HOST"] = "unix:///run/fake-docker.sock";
    extra["TMPDIR"] = tmp.path();
    return home.env(extra);
  }

  TempDir bin, tmp;
};

TEST_F(FakeDockerRun, NpmOutputIsSanitisedInTheTerminalAndKeptInEditorEvents) {
  project.write("package.json", R"({"name":"app"})");
  project.write("package-lock.json", R"({"lockfileVersion":3,"packages":{"":{"name":"app"}}})");
  project.git({"add", "-A"});
  project.git({"commit", "-q", "-m", "npm"});
  const std::string output = "added \x1b[1m1\x1b[0m package\r\n";
  struct Case {
    std::string status, terminalOut, terminalErr, event;
  } cases[] = {
      {"0", "added \uFFFD[1m1\uFFFD[0m package\uFFFD\n\nPrepared npm dependencies for this project.\n",
       "",
       R"({"kind":"npm-prepared","text":"added \u001b[1m1\u001b[0m package\r\n\n)"
       R"(Prepared npm dependencies for this project.\n"})" "\n"},
      {"1", "added \uFFFD[1m1\uFFFD[0m package\uFFFD\n",
       "varnu: npm dependency preparation failed with exit code 1\n",
       R"({"kind":"npm-prepare-error","text":"added \u001b[1m1\u001b[0m package\r\n\n)"
       R"(npm dependency preparation failed with exit code 1"})" "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::map<std::string, std::string> npm = {{"FAKE_NPM_OUTPUT", output},
                                              {"FAKE_NPM_STATUS", c.status}};
    RunOptions terminal = options({"prepare", "npm"});
    terminal.env = dockerEnv(npm);
    RunResult shown = runVarnu(terminal);
    EXPECT_EQ(shown.out, c.terminalOut);
    EXPECT_EQ(shown.err,
              "Preparing locked dependencies from the public npm registry\u2026\n" + c.terminalErr);

    RunOptions editor = editorOptions(R"({"action":"prepare-npm"})" "\n");
    editor.env = dockerEnv(npm);
    RunResult event = runVarnu(editor);
    EXPECT_EQ(event.exitCode, 0) << event.err;
    EXPECT_EQ(event.out, c.event);
  }
}

TEST_F(FakeDockerRun, InputEndingWhileTheImageIsInspectedCancelsTheQuestion) {
  project.write("calc.py", "def add(a, b):\n    return a - b\n");
  project.git({"add", "-A"});
  project.git({"commit", "-q", "-m", "calc"});
  const std::string started = tmp.path() + "/inspect-started";
  RunOptions o = editorOptions(request(
      R"("action":"ask","model":"local","prompt":"why","files":["calc.py"],"testProfile":"python")"));
  o.env = dockerEnv({{"FAKE_INSPECT_STARTED", started}});
  VarnuProcess p = VarnuProcess::start(o);
  // The image question is on its way: only then does the input end.
  for (int i = 0; i < 600 && !std::filesystem::exists(started); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::filesystem::exists(started)) << p.err();
  p.closeStdin();
  RunResult r = p.wait();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "varnu: context canceled\n");
  EXPECT_TRUE(studio.requests().empty());
}

}  // namespace
}  // namespace varnu::testing
