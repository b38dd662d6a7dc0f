// `varnu verify` end to end against a real Docker engine and the local test
// images: results, the lock-down seen from inside a container, output
// capture, interruption, and which containers a run may remove.
#include <gtest/gtest.h>
#include <glob.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "base/context.h"
#include "engine.h"
#include "project/verify/container.h"
#include "project/verify/docker.h"
#include "project/verify/profiles.h"
#include "support/fixtures.h"
#include "support/runner.h"

namespace varnu::testing {
namespace {

constexpr std::string_view kPassingTest = R"(import unittest
class Sum(unittest.TestCase):
    def test_sum(self):
        self.assertEqual(sum([1, 2]), 3)
)";

// Runs `varnu verify` on a throwaway Git project with its own home and temporary folder, and
// counts what is left on the engine and on disk afterwards. Tests write their files and commit
// them before they verify.
class DockerVerify : public ::testing::Test {
 protected:
  // Stages new files as well, because verification looks at tracked ones. Later edits need no
  // second commit: the tests below rewrite a tracked file and verify it as it stands on disk.
  void commit() {
    project.git({"add", "-A"});
    project.git({"commit", "-q", "-m", "c"});
  }
  RunResult verify(const std::string& profile) {
    return VarnuProcess::start(options({"verify", profile})).wait();
  }
  RunOptions options(std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = project.path();
    o.env = dockerEnv(home.path(), tmp.path());
    o.timeoutMs = 150000;
    return o;
  }
  // The engine's verification containers, of any run.
  std::string ourContainers() {
    // With -a stopped containers count too. The engine is shared, so a verification running beside
    // the tests would show up here.
    return docker({"ps", "-aq", "--filter", "label=io.varnu.verification=true"});
  }
  // Run folders left in the child's temporary folder.
  size_t leftRunFolders() {
    // Zeroed first, so a pattern without a match leaves a count of 0; the count is read before
    // globfree releases the result.
    glob_t found{};
    ::glob((tmp.path() + "/varnu-verify-*").c_str(), 0, nullptr, &found);
    size_t n = found.gl_pathc;
    ::globfree(&found);
    return n;
  }

  ProjectFixture project{true};
  TempDir home, tmp;
};

TEST_F(DockerVerify, PythonSuitesPassFailOrAreMissing) {
  requireImage("python");
  project.write("tests/test_sum.py", std::string(kPassingTest));
  commit();
  RunResult passed = verify("python");
  EXPECT_EQ(passed.exitCode, 0) << passed.err;
  EXPECT_EQ(passed.err, "");
  EXPECT_TRUE(passed.out.starts_with("Running python verification in local Docker\u2026\n"));
  EXPECT_NE(passed.out.find("test_sum (test_sum.Sum"), std::string::npos) << passed.out;
  EXPECT_TRUE(passed.out.ends_with("\nOK\nVerification passed.\n")) << passed.out;

  project.write("tests/test_sum.py", "import unittest\nclass Sum(unittest.TestCase):\n"
                                     "    def test_sum(self):\n        self.assertEqual(1, 2)\n");
  RunResult failed = verify("python");
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.err, "varnu: verification failed with exit code 1\n");
  EXPECT_NE(failed.out.find("FAILED (failures=1)"), std::string::npos) << failed.out;
  EXPECT_EQ(failed.out.find("Verification passed."), std::string::npos);

  project.git({"rm", "-q", "-r", "-f", "tests"});
  project.write("tests/untracked_test.py", std::string(kPassingTest));
  RunResult none = verify("python");
  // Code 2 marks a suite without tests and code 1 a failing one, so an empty suite cannot count as
  // a pass.
  EXPECT_EQ(none.err, "varnu: verification failed with exit code 2\n");
  EXPECT_EQ(none.out, "Running python verification in local Docker\u2026\n"
                      "No Python unittest tests discovered.\n");
  // Checked after a passed, a failed and an empty run, so cleanup is shown not to depend on the
  // result.
  EXPECT_EQ(ourContainers(), "");
  EXPECT_EQ(leftRunFolders(), 0u);
}

TEST_F(DockerVerify, GoModulesAreTestedWithAnExecutableTmp) {
  requireImage("go");
  // No require lines, so go test has nothing to download. It does build a test program in the
  // temporary folder and run it there, which is why /tmp must allow execution for Go.
  project.write("go.mod", "module example.com/calc\n\ngo 1.19\n");
  project.write("calc.go", "package calc\n\nfunc Add(a, b int) int { return a + b }\n");
  project.write("calc_test.go", "package calc\n\nimport \"testing\"\n\n"
                                "func TestAdd(t *testing.T) {\n\tif Add(1, 2) != 3 {\n"
                                "\t\tt.Fatal(\"wrong sum\")\n\t}\n}\n");
  commit();
  RunResult run = verify("go");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("ok  \texample.com/calc"), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("Verification passed.\n"));
}

TEST_F(DockerVerify, NodeSuitesPassOnlyWhenATestPassed) {
  requireImage("node");
  project.write("test/math.test.js",
                "const test = require('node:test');\nconst assert = require('node:assert');\n"
                "test('adds', () => assert.strictEqual(1 + 2, 3));\n");
  commit();
  RunResult passed = verify("node");
  EXPECT_EQ(passed.exitCode, 0) << passed.out << passed.err;
  // "not ok 1 - adds" holds this text as well, so the exit code above is needed to tell a pass.
  EXPECT_NE(passed.out.find("ok 1 - adds"), std::string::npos) << passed.out;

  // Node's runner itself ends with 0 when its one test is skipped; verification has to report code
  // 2 instead.
  project.write("test/math.test.js",
                "const test = require('node:test');\n"
                "test('later', { skip: true }, () => {});\n");
  RunResult skipped = verify("node");
  EXPECT_EQ(skipped.err, "varnu: verification failed with exit code 2\n") << skipped.out;
  // Standard error and the TAP stream share one capture, in the order written.
  EXPECT_NE(skipped.out.find("No Node tests passed. Add a runnable test before approving an "
                             "edit.\n"),
            std::string::npos)
      << skipped.out;

  project.write("test/math.test.js",
                "const test = require('node:test');\nconst assert = require('node:assert');\n"
                "test('adds', () => assert.strictEqual(1 + 2, 4));\n");
  RunResult failed = verify("node");
  EXPECT_EQ(failed.err, "varnu: verification failed with exit code 1\n") << failed.out;
}

// Every property is checked from inside the container; the suite fails with
// the values it saw when one does not hold.
TEST_F(DockerVerify, TheContainerIsLockedDown) {
  requireImage("python");
  // cgroup() tries the version 2 path first and then version 1, so the limits are read on hosts of
  // either kind; None, when neither exists, fails the comparison. The memory limit is 512 * 1024 *
  // 1024 = 536870912 bytes. The script in /tmp has mode 755, so its PermissionError must come from
  // the mount and not from the file. The Python text may not contain a closing parenthesis
  // followed by a double quote, which would end the raw string.
  project.write("tests/test_sandbox.py", R"(import os, resource, subprocess, unittest
def read(path):
    with open(path) as f:
        return f.read().strip()
def cgroup(*names):
    for name in names:
        if os.path.exists(name):
            return read(name)
    return None
class Sandbox(unittest.TestCase):
    def test_no_network_but_loopback(self):
        self.assertEqual(sorted(os.listdir("/sys/class/net")), ["lo"])
    def test_workspace_is_read_only(self):
        with self.assertRaises(OSError):
            open("/workspace/written.txt", "w")
    def test_tmp_is_writable_but_not_executable(self):
        with open("/tmp/run.sh", "w") as f:
            f.write("#!/bin/sh\necho ran\n")
        os.chmod("/tmp/run.sh", 0o755)
        with self.assertRaises(PermissionError):
            subprocess.run(["/tmp/run.sh"])
    def test_unprivileged_user_without_capabilities(self):
        self.assertEqual((os.getuid(), os.getgid()), (65532, 65532))
        status = dict(line.split(":\t", 1) for line in read("/proc/self/status").splitlines())
        self.assertEqual(status["CapEff"].strip(), "0000000000000000")
        self.assertEqual(status["NoNewPrivs"].strip(), "1")
    def test_limits(self):
        self.assertEqual(resource.getrlimit(resource.RLIMIT_NOFILE), (256, 256))
        self.assertEqual(cgroup("/sys/fs/cgroup/memory.max",
                                "/sys/fs/cgroup/memory/memory.limit_in_bytes"), str(512 * 1024 * 1024))
        self.assertEqual(cgroup("/sys/fs/cgroup/pids.max", "/sys/fs/cgroup/pids/pids.max"), "64")
        self.assertEqual(os.environ["HOME"], "/tmp")
)");
  commit();
  RunResult run = verify("python");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  // Guards against a pass with tests undiscovered; the count has to change with the number of test
  // methods above.
  EXPECT_NE(run.out.find("Ran 5 tests"), std::string::npos) << run.out;
}

TEST_F(DockerVerify, OutputPastFortyEightKibibytesIsCutAndMarked) {
  requireImage("python");
  project.write("tests/test_noise.py", "import sys, unittest\nclass Noise(unittest.TestCase):\n"
                                       "    def test_noise(self):\n"
                                       "        sys.stdout.write('x' * 60000)\n");
  commit();
  RunResult run = verify("python");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::string header = "Running python verification in local Docker\u2026\n";
  std::string marker = "\n[Verification output truncated]\n";
  // Sizes are bytes: header 47 (the ellipsis takes 3), 48 * 1024 = 49152 of kept output, marker
  // 33, and 21 for "Verification passed." with its line break, 49253 together. The 60000 written
  // characters are well past the limit, and the cut does not turn a pass into a failure.
  EXPECT_EQ(run.out.size(), header.size() + 49152 + marker.size() + 21);
  EXPECT_TRUE(run.out.ends_with(marker + "Verification passed.\n"));
}

TEST_F(DockerVerify, AnInterruptRemovesTheContainerAndTheRunFolder) {
  requireImage("python");
  project.write("tests/test_slow.py", "import time, unittest\nclass Slow(unittest.TestCase):\n"
                                      "    def test_slow(self):\n        time.sleep(60)\n");
  commit();
  VarnuProcess p = VarnuProcess::start(options({"verify", "python"}));
  ASSERT_TRUE(p.waitForStdout("Running python verification"));
  bool running = false;
  // The line awaited above may be printed before the container exists, so the engine is polled:
  // 200 times 100 ms, about 20 seconds plus the calls themselves. Without -a, ps lists running
  // containers and skips one that is just created.
  for (int i = 0; i < 200 && !running; ++i) {
    running = !docker({"ps", "-q", "--filter", "label=io.varnu.verification=true"}).empty();
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(running);
  EXPECT_EQ(leftRunFolders(), 1u);
  p.interrupt();
  RunResult r = p.wait();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("varnu: verification stopped: ")) << r.err;
  EXPECT_EQ(ourContainers(), "");
  EXPECT_EQ(leftRunFolders(), 0u);
}

TEST_F(DockerVerify, AContainerOfAnotherRunIsNeverRemoved) {
  requireImage("python");
  std::string image = docker({"image", "inspect", "--format", "{{.Id}}", "python:3.13-slim"});
  // Cuts the line break Docker prints after the id. On output of nothing but line breaks, npos + 1
  // wraps to 0 and the string becomes empty.
  image.erase(image.find_last_not_of('\n') + 1);
  std::string name = "varnu-verify-someone-else";
  int status = 1;
  // Created but not started, and with the very label that verification uses, so neither name nor
  // label tells it from a container of varnu's own.
  docker({"create", "--name", name, "--label", "io.varnu.verification=true", image, "true"},
         &status);
  ASSERT_EQ(status, 0);

  project::dockerEngine engine{"docker", dockerHost()};
  // Called directly because the test has to pick the name. It collides with the existing
  // container, so create fails, and cleanup must not take that container for one this run made.
  auto run = project::runVerificationContainer(
      engine, base::Context::background(), name,
      project::verificationArgs(name, project.path(), image,
                                *project::findVerificationProfile("python")));
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().message().starts_with("could not create the verification container: "))
      << run.error().message();
  EXPECT_EQ(docker({"ps", "-aq", "--filter", "name=" + name}).empty(), false);
  // Removed by hand: its label would otherwise make ourContainers() non-empty for the other tests.
  docker({"rm", "-f", name});
}

}  // namespace
}  // namespace varnu::testing
