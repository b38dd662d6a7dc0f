#include "cli/recover.h"

#include "platform/root_dir.h"
#include "project/transaction/recovery.h"

namespace varnu::cli {

base::Status recoverCommand(Streams& io) {
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  std::string message = VARNU_TRY(project::Recover(root));
  return io.out.write(message + "\n");
}

}  // namespace varnu::cli
