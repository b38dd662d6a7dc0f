// Fuzzes the decoder of the editor's decision lines, read while a review
// waits: nothing crashes, and an accepted decision survives a round trip
// through its own JSON form unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_codec.h"
#include "cli/editor/editor_records.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnu;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto decision = cli::decodeEditorDecision(input);
  if (!decision) return 0;
  const std::string once = base::encodeJson(*decision);
  auto again = cli::decodeEditorDecision(once);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(base::encodeJson(*again) == once);
  return 0;
}
