// Commands whose work comes with a later release. Their argument checks are
// final; after them each refuses with the one "not built yet" error.
#include "cli/later_commands.h"

namespace varnu::cli {

base::Status prepareCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            Streams& io) {
  (void)ctx;
  (void)io;
  if (args.size() != 2 || args[1] != "npm") return base::fail("usage: varnu prepare npm");
  return notBuilt("prepare npm");
}

}  // namespace varnu::cli
