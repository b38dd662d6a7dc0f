// Fuzzes the option parser over NUL-separated argument lists: it never
// crashes, leaves a suffix of the arguments, stops only where options end, and
// on an error writes the diagnostic followed by the usage summary.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/flags.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace varnu::base;
  std::vector<std::string> args;
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  while (!input.empty()) {
    size_t nul = input.find('\0');
    args.emplace_back(input.substr(0, nul));
    input.remove_prefix(nul == std::string_view::npos ? input.size() : nul + 1);
  }

  std::string output;
  FlagSet flags("fuzz", [&](std::string_view text) { output.append(text); });
  std::string* model = flags.stringFlag("model", "local", "inference `route`");
  flags.stringFlag("server", "", "server URL");
  flags.boolFlag("yes", false, "answer yes");
  flags.boolFlag("v", true, "verbose");
  FileArgs files;
  flags.var(&files, "f", "a `path` to select (repeatable)");

  Status st = flags.parse(args);
  const std::vector<std::string>& rest = flags.args();

  FUZZ_CHECK(rest.size() <= args.size());
  const size_t consumed = args.size() - rest.size();
  for (size_t i = 0; i < rest.size(); ++i) FUZZ_CHECK(rest[i] == args[consumed + i]);
  FUZZ_CHECK(files.values().size() <= 8);
  FUZZ_CHECK(model != nullptr);

  if (st) {
    FUZZ_CHECK(output.empty());
    // Parsing stops at a non-option, at "-" alone, after "--", or at the end.
    if (!rest.empty()) {
      const std::string& next = rest.front();
      bool afterDashes = consumed > 0 && args[consumed - 1] == "--";
      FUZZ_CHECK(afterDashes || next.size() < 2 || next[0] != '-');
    }
  } else {
    const std::string usage = flags.usage();
    FUZZ_CHECK(output.size() >= usage.size());
    FUZZ_CHECK(output.compare(output.size() - usage.size(), usage.size(), usage) == 0);
    if (st.error().kind() == ErrorKind::kFlagHelp) {
      FUZZ_CHECK(output == usage);
      std::string_view name = args[consumed - 1];
      name.remove_prefix(name.starts_with("--") ? 2 : 1);
      name = name.substr(0, name.find('=', 1));
      FUZZ_CHECK(name == "h" || name == "help");
    } else {
      FUZZ_CHECK(output == st.error().message() + "\n" + usage);
    }
  }
  return 0;
}
