// The usual end-to-end setting: a fake Studio server, a temporary home and a
// project folder, and the options that run the built varnu in the project
// with the test token and the server's origin in its environment.
//
//   class AskPlan : public testing::StudioProjectTest {};
//   TEST_F(AskPlan, ...) {
//     studio.on("POST", "/api/complete", Answer::reply("Hello"));
//     RunResult r = runVarnu(options({"ask", "hi"}));
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_studio.h"
#include "support/fixtures.h"
#include "support/runner.h"

namespace varnu::testing {

class StudioProjectTest : public ::testing::Test {
 protected:
  explicit StudioProjectTest(bool git = false) : project(git) {}

  // varnu `args` in the project folder (or its subfolder `sub`).
  RunOptions options(std::vector<std::string> args, StdinMode stdinMode = StdinMode::kNull,
                     const std::string& sub = "") const {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = project.path() + (sub.empty() ? "" : "/" + sub);
    o.env = home.env({{"VARNU_TOKEN", kToken}, {"VARNU_SERVER", studio.origin()}});
    o.stdinMode = stdinMode;
    return o;
  }

  FakeStudio studio;
  HomeFixture home;
  ProjectFixture project;
};

}  // namespace varnu::testing
