// Fuzzes the reading of file URIs from an ACP editor's prompt: nothing
// crashes, and a path it keeps relative names a file beneath the session
// folder (no empty, "." or ".." element), so that only the selection rules
// decide what is read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/editor/acp_records.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnu;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto selection = cli::selectionOfURI(input, "/work/project");
  if (!selection || selection->starts_with('/')) return 0;
  // The path part ends at a line range ":START-END" that the URI's fragment gave.
  std::string_view path = *selection;
  if (size_t hash = input.find('#'); hash != std::string_view::npos) {
    size_t colon = path.rfind(':');
    FUZZ_CHECK(colon != std::string_view::npos);
    path = path.substr(0, colon);
  }
  FUZZ_CHECK(!path.empty());
  size_t at = 0;
  for (;;) {
    size_t slash = path.find('/', at);
    std::string_view element = path.substr(at, slash - at);
    FUZZ_CHECK(!element.empty() && element != "." && element != "..");
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return 0;
}
