// Fuzzes the reading of an install archive (a zip when the input begins like
// one, else a gzip-compressed tar) through every check of its entries:
// whatever is accepted is exactly the two programs, each non-empty and within
// the size bound, and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "release/install_archive.h"
#include "release/layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnu;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const release::ProductSpec kSpec{"cli", "", "varnu", "varnu-launcher"};
  const bool zip = input.starts_with("PK");
  auto files = release::readInstallArchive(
      kSpec, zip ? "varnu-windows-amd64.zip" : "varnu-linux-amd64.tar.gz", input);
  if (!files) return 0;
  for (const std::string* program : {&files->application, &files->launcher}) {
    FUZZ_CHECK(!program->empty());
    FUZZ_CHECK(program->size() <= release::kMaxExecutableBytes);
  }
  return 0;
}
