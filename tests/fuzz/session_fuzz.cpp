// Fuzzes the strict reader of saved workbench sessions (files in a
// user-writable folder whose history goes back to the model): whatever it
// accepts keeps every invariant of a save, and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "studio/session_store.h"
#include "wire/workbench_history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnu;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const std::string fileName = studio::sessionFileName("fuzz");
  auto session = studio::decodeSessionFile(input, fileName);
  if (!session) return 0;
  FUZZ_CHECK(wire::ValidateWorkbenchHistory(session->History));
  FUZZ_CHECK(!session->History.empty() || !session->Notes.empty());
  auto notes = wire::NormalizeWorkbenchNotes(session->Notes);
  FUZZ_CHECK(notes && *notes == session->Notes);
  auto name = studio::sessionName(session->Info.Name);
  FUZZ_CHECK(name && *name == session->Info.Name);
  FUZZ_CHECK(studio::sessionFileName(*name) == fileName);
  FUZZ_CHECK(session->Info.UpdatedMs >= 1 && session->Skipped == 0);
  FUZZ_CHECK(session->Paths.size() <= studio::kMaxSessionPaths);
  return 0;
}
