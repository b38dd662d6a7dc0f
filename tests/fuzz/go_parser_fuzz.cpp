// Fuzzes the Go source parser.
//
// Properties: it never crashes or overflows the stack; an error points into
// the text; import spans lie in the text and start with the keyword;
// declarations come in source order; and parsing only up to the imports
// agrees with the whole-file parse whenever that succeeds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "project/search/go/go_parser.h"

using varnu::project::GoParseMode;
using varnu::project::GoSyntaxError;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(bytes), size);
  auto whole = varnu::project::parseGoFile(src);
  auto imports = varnu::project::parseGoFile(src, GoParseMode::kImportsOnly);

  int lines = 1;
  for (char c : src) lines += c == '\n';
  for (const auto* r : {&whole, &imports}) {
    if (*r) continue;
    const auto* e = varnu::base::errorAs<GoSyntaxError>(r->error());
    FUZZ_CHECK(e != nullptr);
    FUZZ_CHECK(e->offset <= size);
    FUZZ_CHECK(e->line >= 1 && e->line <= lines);
    FUZZ_CHECK(e->column >= 1);
  }
  if (!whole) return 0;

  FUZZ_CHECK(imports.has_value());
  FUZZ_CHECK(imports->packageName == whole->packageName);
  FUZZ_CHECK(imports->imports.size() == whole->imports.size());
  FUZZ_CHECK(imports->decls.empty());
  size_t previousEnd = 0;
  for (size_t i = 0; i < whole->imports.size(); ++i) {
    const auto& d = whole->imports[i];
    FUZZ_CHECK(d.start >= previousEnd && d.start < d.end && d.end <= size);
    FUZZ_CHECK(src.substr(d.start, 6) == "import");
    FUZZ_CHECK(!d.specs.empty() || src[d.end - 1] == ')');
    FUZZ_CHECK(d.start == imports->imports[i].start && d.end == imports->imports[i].end);
    previousEnd = d.end;
  }
  int previousLine = 0;
  for (const auto& d : whole->decls) {
    FUZZ_CHECK(!d.name.empty());
    FUZZ_CHECK(d.line >= previousLine && d.line <= lines);
    previousLine = d.line;
  }
  return 0;
}
