#include "project/verify/profiles.h"

#include <map>

namespace varnu::project {

namespace {

// Discovers unittest tests under tests/ (else the workspace): 2 when there
// are none, so a project without tests never passes.
constexpr std::string_view kPythonRunner = R"PY(import os, sys, unittest
start = "tests" if os.path.isdir("tests") else "/workspace"
suite = unittest.defaultTestLoader.discover(start)
if suite.countTestCases() == 0:
    sys.stderr.write("No Python unittest tests discovered.\n")
    sys.exit(2)
result = unittest.TextTestRunner(verbosity=2).run(suite)
sys.exit(0 if result.wasSuccessful() else 1)
)PY";

// Node's own test runner, one file at a time, as TAP. The exit code stays 2
// until the run's final summary (the one without a file) says otherwise, so
// a crashed runner or a suite whose tests all skipped never passes.
constexpr std::string_view kNodeRunner = R"JS('use strict';
const { run } = require('node:test');
const { tap } = require('node:test/reporters');
process.exitCode = 2;
const stream = run({ concurrency: 1 });
stream.on('test:summary', (summary) => {
  if (summary.file !== undefined) return;
  if (!summary.success) {
    process.exitCode = 1;
  } else if (!summary.counts || summary.counts.passed === 0) {
    process.stderr.write('No Node tests passed. Add a runnable test before approving an edit.\n');
    process.exitCode = 2;
  } else {
    process.exitCode = 0;
  }
});
stream.compose(tap).pipe(process.stdout);)JS";

std::map<std::string, verificationProfile, std::less<>> buildTable() {
  std::map<std::string, verificationProfile, std::less<>> table;
  table["python"] = {.image = "python:3.13-slim",
                     .command = {"/usr/local/bin/python", "-B", "-c", std::string(kPythonRunner)}};
  table["go"] = {.image = "golang:1.26.5-bookworm",
                 .env = {"GOPATH=/tmp/go", "GOCACHE=/tmp/go-cache", "GOPROXY=off", "GOSUMDB=off",
                         "GOTOOLCHAIN=local", "GOMAXPROCS=1"},
                 .command = {"/usr/local/go/bin/go", "test", "./..."},
                 .executableTmp = true};
  table["node"] = {.image = "node:24-bookworm-slim",
                   .command = {"/bin/sh", "-c",
                               "printf '%s\\n' \"$1\" > /tmp/varnu-node-test.cjs && exec "
                               "/usr/local/bin/node /tmp/varnu-node-test.cjs",
                               "varnu-node-test", std::string(kNodeRunner)}};
  table["npm"] = {.image = "node:24-bookworm-slim",
                  .env = {"CI=true", "NO_COLOR=1", "npm_config_cache=/tmp/npm-cache"}};
  return table;
}

}  // namespace

const verificationProfile* findVerificationProfile(std::string_view name) {
  static const auto table = buildTable();
  auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace varnu::project
