// A small program that runs edit transactions with the failpoint build of the
// transaction library, so that tests can stop a real process at any step.
//
//   txn_driver apply replace:a.txt=TEXT create:new.txt=TEXT remove:old.txt move:b.txt>c.txt
//   txn_driver undo
//   txn_driver recover
//
// TEXT may hold "\n" for a line feed. Run in the project folder. The changes
// are read from the files as they are when the program starts, like a review.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/root_dir.h"
#include "unit/project/transaction/batch_ops.h"
#include "project/transaction/journal.h"
#include "project/transaction/recovery.h"
#include "project/transaction/undo_history.h"

namespace {

using namespace varnu;

base::Status run(const std::vector<std::string>& args) {
  if (args.empty()) return base::fail("usage: txn_driver apply OPS...|undo|recover");
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  if (args[0] == "apply") {
    std::vector<project::Change> changes =
        VARNU_TRY(testing::changesOf(root, {args.begin() + 1, args.end()}));
    return project::Apply(root, changes, {});
  }
  if (args[0] == "undo") {
    project::UndoPreview preview = VARNU_TRY(project::PreviewUndo(root));
    return project::Undo(root, preview.id);
  }
  if (args[0] == "recover") {
    std::string message = VARNU_TRY(project::Recover(root));
    std::printf("%s\n", message.c_str());
    return {};
  }
  return base::fail("unknown command " + args[0]);
}

}  // namespace

int main(int argc, char** argv) {
  auto status = run(std::vector<std::string>(argv + 1, argv + argc));
  if (!status) {
    std::fprintf(stderr, "txn_driver: %s\n", status.error().message().c_str());
    return 1;
  }
  return 0;
}
