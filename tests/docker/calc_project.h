// The small Python project of the Docker review tests: an add function whose
// test fails, a proposal that leaves it failing and one that fixes it.
#pragma once

#include <string>
#include <string_view>

#include "support/fixtures.h"

namespace varnu::testing {

inline constexpr std::string_view kBroken = "def add(a, b):\n    return a - b\n";
inline constexpr std::string_view kTest = R"(import unittest
from calc import add
class Add(unittest.TestCase):
    def test_add(self):
        self.assertEqual(add(1, 2), 3)
)";
inline constexpr std::string_view kCommentOnly =
    R"({"summary":"Comment","files":[{"path":"calc.py","find":"def add(a, b):","lines":["def add(a, b):  # sum"]}]})";
inline constexpr std::string_view kFix =
    R"({"summary":"Fix","files":[{"path":"calc.py","find":"return a - b","lines":["return a + b"]}]})";

// The broken function and its test, committed.
inline void commitCalcProject(ProjectFixture& project) {
  project.write("calc.py", std::string(kBroken));
  project.write("tests/test_calc.py", std::string(kTest));
  project.git({"add", "-A"});
  project.git({"commit", "-q", "-m", "c"});
}

}  // namespace varnu::testing
