// Fuzzes the decoder of the editor's request line (written by an extension,
// so outside input): nothing crashes, and whatever it accepts survives a
// round trip through its own JSON form unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_codec.h"
#include "cli/editor/editor_records.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnu;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto request = cli::decodeEditorRequest(input);
  if (!request) {
    FUZZ_CHECK(request.error().message() == cli::kExpectedRequest);
    return 0;
  }
  const std::string once = base::encodeJson(*request);
  auto again = cli::decodeEditorRequest(once);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(base::encodeJson(*again) == once);
  return 0;
}
