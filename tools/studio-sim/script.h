// The studio-sim script: a JSON file that says how the fake Studio answers.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "support/fake_studio.h"

namespace varnu::tools {

struct Route {
  std::string method;
  std::string path;
  std::vector<testing::Answer> answers;  // one, or successive answers (the last repeats)
};

struct Script {
  testing::FakeStudio::Scheme scheme = testing::FakeStudio::kHttp;
  int port = 0;
  std::vector<Route> routes;
};

// Parses a script text (see README.md for its keys).
base::Result<Script> parseScript(std::string_view text);

}  // namespace varnu::tools
