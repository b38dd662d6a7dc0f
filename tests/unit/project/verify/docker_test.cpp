// The Docker layer without an engine: the container arguments, the mount
// quoting, the test-feedback excerpt, and, through a fake docker on PATH, the
// endpoint and capture rules and the container faults no real engine shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "project/verify/container.h"
#include "project/verify/docker.h"
#include "project/verify/profiles.h"
#include "project/verify/verification.h"
#include "support/fixtures.h"

namespace varnu::project {
namespace {

using Args = std::vector<std::string>;

// Checks the code around the Docker engine without starting one. The first tests call plain
// functions for the container arguments, mount quoting, profile lookup and output excerpt. The
// others put a shell script named docker first on PATH and steer it through FAKE_ environment
// variables set for one scope. FakeDocker's script echoes its arguments, which shows what a
// command received; FakeEngineRun's script answers by subcommand and logs each call, so a test can
// compare the whole sequence of engine commands.
TEST(VerificationArgs, TheLockedDownCreateCommandInItsExactOrder) {
  // The profile is copied out of the table, so the mount set below stays local to this test.
  verificationProfile go = *findVerificationProfile("go");
  go.volumeMount = "type=volume,source=v,target=/x";
  // The comma in the folder forces quoting: the bind mount must carry "source=/tmp/a,b" as one
  // quoted field, or the CLI would split it in two.
  Args args = verificationArgs("varnu-verify-n", "/tmp/a,b", "sha256:id", go);
  // The image ends Docker's own options. What follows it goes to the entrypoint, timeout, which
  // stops the tests after 75 seconds and kills them 3 seconds later. Equal values for --memory and
  // --memory-swap leave the container no swap.
  Args expected = {"create", "--name", "varnu-verify-n", "--label", "io.varnu.verification=true",
                   "--pull", "never", "--network", "none", "--read-only", "--user",
                   "65532:65532", "--cap-drop", "ALL", "--security-opt",
                   "no-new-privileges=true", "--cpus", "1", "--memory", "512m",
                   "--memory-swap", "512m", "--pids-limit", "64", "--ulimit", "nofile=256:256",
                   "--shm-size", "16m", "--log-driver", "none", "--mount",
                   "type=bind,\"source=/tmp/a,b\",target=/workspace,readonly", "--workdir",
                   "/workspace", "--tmpfs", "/tmp:rw,nosuid,nodev,exec,size=384m", "--env",
                   "HOME=/tmp", "--entrypoint", "/usr/bin/timeout", "--mount",
                   "type=volume,source=v,target=/x", "--env", "GOPATH=/tmp/go", "--env",
                   "GOCACHE=/tmp/go-cache", "--env", "GOPROXY=off", "--env", "GOSUMDB=off",
                   "--env", "GOTOOLCHAIN=local", "--env", "GOMAXPROCS=1", "sha256:id",
                   "--kill-after=3s", "75s", "/usr/local/go/bin/go", "test", "./..."};
  EXPECT_EQ(args, expected);

  verificationProfile python = *findVerificationProfile("python");
  python.user = "1000:1000";
  Args plain = verificationArgs("n", "/s", "sha256:id", python);
  // Index 11 is the value after --user, where the Go profile above kept the default 65532:65532.
  EXPECT_EQ(plain[11], "1000:1000");
  // Python gets noexec on /tmp, while the Go profile needs exec there because go test builds and
  // runs its test binaries under the temporary folder.
  EXPECT_EQ(plain[35], "/tmp:rw,nosuid,nodev,noexec,size=384m");
  EXPECT_EQ(plain[40], "sha256:id");
  // Offset 43 skips the image and the two timeout arguments at 40 to 42; the last argument, the
  // program text for -c, is left out of the comparison.
  EXPECT_EQ(Args(plain.begin() + 43, plain.end() - 1), (Args{"/usr/local/bin/python", "-B", "-c"}));
}

TEST(VerificationArgs, MountFieldsAreQuotedAsTheDockerCliReadsThem) {
  struct Case {
    Args fields;
    // A quote, a line break, a carriage return or a leading space makes a field quoted, with inner
    // quotes doubled. An empty field and a trailing space stay bare.
    std::string record;
  } cases[] = {
      {{"a", "b"}, "a,b"},
      {{"source=/x \"y\""}, "\"source=/x \"\"y\"\"\""},
      {{" lead", "in\nline", "cr\r"}, "\" lead\",\"in\nline\",\"cr\r\""},
      {{"", "trail "}, ",trail "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(csvRecord(c.fields), c.record);
  }
}

TEST(VerificationProfiles, TheTableHasExactlyTheFourNamesCaseSensitively) {
  for (std::string_view name : kVerificationProfiles) {
    ASSERT_NE(findVerificationProfile(name), nullptr) << name;
  }
  EXPECT_EQ(findVerificationProfile("Python"), nullptr);
  EXPECT_EQ(findVerificationProfile("npm")->command, Args{});
  EXPECT_EQ(findVerificationProfile("node")->image, "node:24-bookworm-slim");
}

TEST(TestFeedback, KeepsTheLastBytesAtACharacterBoundaryWithoutControls) {
  // The outer white space is trimmed and the carriage return dropped. The escape byte goes but its
  // printable rest "[31m" stays. The tab survives, while the direction override U+202E and the
  // control U+0085 do not.
  EXPECT_EQ(TestFeedback("  ok\r\n\x1b[31mFAIL\x1b[0m\t\u202eboom\u0085\n\n"),
            "ok\n[31mFAIL[0m\tboom");
  std::string big(5000, 'x');
  EXPECT_EQ(TestFeedback(big), std::string(2048, 'x'));
  // "é" is two bytes: a cut through it starts at the next character.
  std::string accents;
  for (int i = 0; i < 1500; ++i) accents += "\u00e9";
  // 1500 characters are 3000 bytes, so the cut falls at byte 952, between two characters, and the
  // full 2048 bytes are kept.
  EXPECT_TRUE(TestFeedback(accents) == std::string(accents.end() - 2048, accents.end()));
  // With one more byte the cut falls at 953, inside a character, and moves to 954. That leaves
  // 2047 bytes: 2046 of accents and the "a".
  EXPECT_TRUE(TestFeedback(accents + "a") ==
              std::string(accents.end() - 2046, accents.end()) + "a");
}

void installDocker(const testing::TempDir& bin, const std::string& script) {
  testing::writeFile(bin.path() + "/docker", script);
  ::chmod((bin.path() + "/docker").c_str(), 0755);
}

// A fake docker: records its arguments and environment, prints what asked.
class FakeDocker : public ::testing::Test {
 protected:
  void SetUp() override {
    // The context query is answered first, with its own status. Otherwise any DOCKER_ variable
    // that reached the command, in any letter case, is printed to stderr before the argument line.
    installDocker(bin, R"(#!/bin/sh
if [ "$1" = context ]; then echo "${FAKE_CONTEXT_ENDPOINT}"; exit ${FAKE_CONTEXT_STATUS:-0}; fi
env | grep -i '^docker_' >&2
echo "args: $*"
if [ -n "${FAKE_BYTES:-}" ]; then head -c "$FAKE_BYTES" /dev/zero | tr '\0' y; fi
exit ${FAKE_STATUS:-0}
)");
  }
  testing::TempDir bin;
  // The system folders stay on PATH because the script itself needs env, grep, head and tr. bin
  // must be declared first, since this initializer reads its path.
  testing::ScopedEnv path{"PATH", bin.path() + ":/usr/bin:/bin"};
  base::Context ctx = base::Context::background();
};

TEST_F(FakeDocker, TheEndpointComesFromDockerHostUnlessAContextIsNamed) {
  struct Case {
    // DOCKER_HOST wins, trimmed, while DOCKER_CONTEXT is unset or empty; a named context beats it,
    // even when the host is a TCP address. A refused host does not fall back to the context's
    // endpoint.
    std::optional<std::string> host, context, contextEndpoint;
    std::string endpointOrError;
  } cases[] = {
      {"unix:///run/d.sock", std::nullopt, "unix:///ctx.sock", "unix:///run/d.sock"},
      {" unix:///run/d.sock\n", "", std::nullopt, "unix:///run/d.sock"},
      {"tcp://127.0.0.1:2375", std::nullopt, "unix:///ctx.sock",
       "verification needs a local Docker socket or Windows named pipe"},
      {"tcp://127.0.0.1:2375", "mine", "unix:///ctx.sock", "unix:///ctx.sock"},
      {std::nullopt, std::nullopt, "ssh://host", "verification needs a local Docker socket or Windows named pipe"},
      {std::nullopt, std::nullopt, "npipe:////./pipe/docker", "npipe:////./pipe/docker"},
      {std::nullopt, std::nullopt, std::nullopt, "could not read the active Docker context"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpointOrError);
    testing::ScopedEnv host("DOCKER_HOST", c.host);
    testing::ScopedEnv context("DOCKER_CONTEXT", c.context);
    testing::ScopedEnv endpoint("FAKE_CONTEXT_ENDPOINT", c.contextEndpoint.value_or(""));
    // A case without a context endpoint makes the fake exit with 1, as if the context could not be
    // read.
    testing::ScopedEnv status("FAKE_CONTEXT_STATUS",
                              c.contextEndpoint ? std::nullopt : std::optional<std::string>("1"));
    auto engine = resolveDocker(ctx);
    EXPECT_EQ(engine ? engine->endpoint : engine.error().message(), c.endpointOrError);
  }
}

TEST_F(FakeDocker, WithoutDockerOnPathVerificationIsRefused) {
  // This folder does not exist, so the lookup finds neither the fake nor an installed docker.
  testing::ScopedEnv empty("PATH", bin.path() + "/none");
  auto engine = resolveDocker(ctx);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().message(),
            "verification requires a local Docker engine and the docker CLI on PATH");
}

TEST_F(FakeDocker, CommandsNameTheEndpointAloneAndKeepOutputUpToTheMark) {
  testing::ScopedEnv host("DOCKER_HOST", "tcp://elsewhere:1");
  // The mixed-case name checks that the variables are taken out of the environment whatever their
  // letter case.
  testing::ScopedEnv context("Docker_Context", "other");
  dockerEngine engine{bin.path() + "/docker", "unix:///run/d.sock"};
  dockerOutput out = engine.command(ctx, {"ps"});
  EXPECT_TRUE(out.status);
  EXPECT_EQ(out.text, "args: --host unix:///run/d.sock ps\n");

  testing::ScopedEnv bytes("FAKE_BYTES", "60000");
  testing::ScopedEnv status("FAKE_STATUS", "3");
  out = engine.command(ctx, {"start"});
  EXPECT_FALSE(out.status);
  std::string head = "args: --host unix:///run/d.sock start\n";
  // The limit of 49152 bytes counts the argument line too, so fewer than 49152 "y" follow it. The
  // mark is added on top, and the output is kept although the command failed.
  EXPECT_EQ(out.text, head + std::string(49152 - head.size(), 'y') +
                          "\n[Verification output truncated]\n");
}

TEST_F(FakeDocker, AnImageIdentifierMustBeTheFullDigest) {
  dockerEngine engine{bin.path() + "/docker", "unix:///d"};
  // The fake answers the image query with its argument line, which is no digest, so the image
  // counts as not prepared.
  auto image = verificationImage(engine, ctx, "python:3.13-slim");
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().message(), "prepare the local Docker image python:3.13-slim before verifying");
}

TEST_F(FakeDocker, ACancelledRunIsNotReadAsAMissingImage) {
  // The image is there; the run was cancelled before docker could say so.
  testing::writeFile(bin.path() + "/docker",
                     "#!/bin/sh\necho sha256:" + std::string(64, 'a') + "\n");
  dockerEngine engine{bin.path() + "/docker", "unix:///d"};
  // This run with a live context shows that the image is accepted, so the failure below can only
  // come from the cancellation.
  ASSERT_TRUE(verificationImage(engine, ctx, "python:3.13-slim"));
  base::Context cancelled = ctx.withCancel();
  cancelled.cancel();
  auto image = verificationImage(engine, cancelled, "python:3.13-slim");
  ASSERT_FALSE(image);
  EXPECT_TRUE(base::errorIs(image.error(), base::ErrorKind::kCanceled)) << image.error().message();
  EXPECT_EQ(image.error().message(), "context canceled");
}

// What a real engine cannot be made to show: a create refused for a name that
// another owner's container holds, and state output that cannot be read.
class FakeEngineRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The subcommand is $3 because --host and the endpoint come first. It is logged before it is
    // handled, so refused calls show up too. The owner query gets a foreign token in every case.
    // The exec makes sleep replace the shell, so stopping the process stops the sleep.
    installDocker(bin, R"(#!/bin/sh
echo "$3" >> "$FAKE_LOG"
case "$3" in
  create)
    if [ -n "$FAKE_CREATE_HANG" ]; then exec sleep 60; fi
    if [ -n "$FAKE_CREATE_ERROR" ]; then echo "$FAKE_CREATE_ERROR" >&2; exit 1; fi
    exit "${FAKE_CREATE_STATUS:-0}" ;;
  start) echo "1 passed" ;;
  inspect) case "$5" in *owner*) echo "another-owners-token" ;; *) printf '%s\n' "$FAKE_STATE" ;; esac ;;
esac
exit 0
)");
  }
  testing::TempDir bin;
  testing::ScopedEnv log{"FAKE_LOG", bin.path() + "/calls"};
  base::Context ctx = base::Context::background();
};

TEST_F(FakeEngineRun, OnlyOurContainerIsRemovedAndUnreadableStatesAreErrors) {
  // After a refused create the owner is asked, and without a match there is no rm. After a
  // successful create, rm comes last whatever the state says. A state must have the form "exited
  // N": a wrong shape and an unreadable number give different errors.
  struct Case {
    std::optional<std::string> createError;
    std::string state, error, calls;
  } cases[] = {
      // The name is taken by a container that is not ours: it is left alone.
      {"Conflict. The container name \"/varnu-verify-x\" is already in use", "",
       "could not create the verification container: Conflict. The container name "
       "\"/varnu-verify-x\" is already in use",
       "create\ninspect\n"},
      {std::nullopt, "running", "the verification container could not finish",
       "create\nstart\ninspect\nrm\n"},
      {std::nullopt, "exited 0 extra", "the verification container could not finish",
       "create\nstart\ninspect\nrm\n"},
      {std::nullopt, "exited zero", "could not read the verification exit status",
       "create\nstart\ninspect\nrm\n"},
      {std::nullopt, "exited 0", "", "create\nstart\ninspect\nrm\n"},
  };
  dockerEngine engine{bin.path() + "/docker", "unix:///d"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state + c.createError.value_or(""));
    ::unlink((bin.path() + "/calls").c_str());
    testing::ScopedEnv createError("FAKE_CREATE_ERROR", c.createError);
    testing::ScopedEnv state("FAKE_STATE", c.state);
    auto run = runVerificationContainer(engine, ctx, "varnu-verify-x", {"create", "image"});
    if (c.error.empty()) {
      ASSERT_TRUE(run) << run.error().message();
      EXPECT_EQ(run->ExitCode, 0);
    } else {
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error().message(), c.error);
    }
    EXPECT_EQ(testing::readFile(bin.path() + "/calls"), c.calls);
  }
}

// A create that fails without a word from Docker still says why: its exit
// status, its own time limit, or the end of the run, which stays the cause.
TEST_F(FakeEngineRun, ASilentCreateFailureSaysWhy) {
  dockerEngine engine{bin.path() + "/docker", "unix:///d"};
  base::Context cancelled = ctx.withCancel();
  cancelled.cancel();
  // The hanging create sleeps for 60 seconds against a limit of 8, so this case takes about eight
  // seconds to run.
  struct Case {
    std::string status, hang;
    base::Context run;
    std::string error;
  } cases[] = {
      {"125", "", ctx, "could not create the verification container: docker exited with status 125"},
      {"0", "yes", ctx,
       "could not create the verification container: docker create did not finish within 8 "
       "seconds"},
      {"0", "", cancelled, "could not create the verification container: context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    testing::ScopedEnv status("FAKE_CREATE_STATUS", c.status);
    testing::ScopedEnv hang("FAKE_CREATE_HANG", c.hang);
    auto run = runVerificationContainer(engine, c.run, "varnu-verify-x", {"create", "image"});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), c.error);
    // Only the cancelled run may count as a cancellation; the create's own time limit must not be
    // mistaken for one.
    EXPECT_EQ(base::errorIs(run.error(), base::ErrorKind::kCanceled), c.run.done());
  }
}

}  // namespace
}  // namespace varnu::project
