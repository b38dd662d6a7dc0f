#include "base/clean_path.h"

#include <gtest/gtest.h>

namespace varnu::base {
namespace {

TEST(CleanPath, LastElementAndExtensionLookOnlyAfterTheLastSlash) {
  struct Case {
    std::string_view path, last, extension;
  };
  constexpr Case kCases[] = {
      {"a/b/Main.GO", "Main.GO", ".go"},
      {"main.tar.gz", "main.tar.gz", ".gz"},
      {"v1.2/Makefile", "Makefile", ""},  // a dot in a folder's name is not the file's
      {".github/", "", ""},
      {"dir/.gitignore", ".gitignore", ".gitignore"},
      {"", "", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(lastElement(c.path), c.last) << c.path;
    EXPECT_EQ(lowerExtension(c.path), c.extension) << c.path;
  }
}

}  // namespace
}  // namespace varnu::base
