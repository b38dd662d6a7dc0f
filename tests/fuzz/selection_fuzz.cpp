// Fuzzes the selection syntax, path approval and the text rule: a parsed
// selection is always a valid range of at most 160 lines, an approved path is
// always a plain relative path, and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "fuzz_check.h"
#include "project/selection/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnu;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto sel = project::parseSelection(input);
  if (sel) {
    if (sel->start != 0 || sel->end != 0) {
      FUZZ_CHECK(sel->start >= 1);
      FUZZ_CHECK(sel->end >= sel->start);
      FUZZ_CHECK(sel->end - sel->start < 160);
    }
    FUZZ_CHECK(sel->path.find('\\') == std::string::npos);
    FUZZ_CHECK(sel->path.find(':') == std::string::npos);
  }

  if (project::ApprovedPath(input)) {
    FUZZ_CHECK(!input.empty() && input.front() != '/' && input.back() != '/');
    FUZZ_CHECK(input.find("//") == std::string_view::npos);
    FUZZ_CHECK(input.find('\\') == std::string_view::npos);
    FUZZ_CHECK(input.find(':') == std::string_view::npos);
    FUZZ_CHECK(input != "." && input != ".." && input.substr(0, 3) != "../");
    FUZZ_CHECK(input.find("/../") == std::string_view::npos);
    for (unsigned char c : input) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
  }

  // The name rules look at lower-cased elements, so lowering first never
  // changes the answer.
  if (base::validUtf8(input)) {
    FUZZ_CHECK(project::ApprovedPath(input) ==
               project::ApprovedPath(project::lowerPath(input)));
  }

  if (project::validContent(input)) {
    FUZZ_CHECK(base::validUtf8(input));
    for (unsigned char c : input) {
      FUZZ_CHECK(c >= 0x20 || c == '\t' || c == '\n' || c == '\r');
      FUZZ_CHECK(c != 0x7F);
    }
  }
  const int64_t lines = project::lineCount(input);
  FUZZ_CHECK(lines >= 0 && static_cast<size_t>(lines) <= size);
  return 0;
}
