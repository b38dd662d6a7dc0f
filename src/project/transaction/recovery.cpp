// Recovery: the state of each file of an interrupted batch, then finishing
// the batch or rolling back exactly the switched files.
#include "project/transaction/recovery.h"

#include "base/quote.h"
#include "project/selection/project_files.h"
#include "project/selection/references.h"
#include "project/transaction/failpoint.h"
#include "project/transaction/journal.h"
#include "project/transaction/undo_history.h"

namespace varnu::project {

namespace {

// The answer of wasWritten when a file matches neither its state before the batch nor its state
// after it, so recoverEdits stops instead of picking one.
base::Unexpected otherState() { return base::fail("file contents or identity changed"); }

// A status that fails for another reason, such as a denied permission, gives false, so an
// unreadable path is not taken for a missing one.
bool missing(const platform::RootDir& root, std::string_view path) {
  auto st = root.status(path);
  return !st && base::errorIs(st.error(), base::ErrorKind::kNotFound);
}

}  // namespace

base::Result<bool> editJournal::wasWritten(const platform::RootDir& root, size_t index) const {
  const journalFile& f = Files.at(index);
  // A tracked replacement is recognised by identity as well as text and mode. A file with the
  // right text but a foreign identity counts as changed, and so does one that cannot be read.
  if (f.trackedReplacement()) {
    auto now = readRetainedFile(root, f.Path);
    if (now && sameOwnerWrite(now->mode, f.Mode)) {
      if (now->identity == f.PriorIdentity && now->text == f.Before) return false;
      if (!f.WrittenIdentity.empty() && now->identity == f.WrittenIdentity &&
          now->text == f.After) {
        return true;
      }
    }
    return otherState();
  }
  auto now = readSource(root, f.Path, kRetainedFileLimit);
  const bool notFound = !now && base::errorIs(now.error(), base::ErrorKind::kNotFound);
  if (f.Remove) {
    if (notFound) {
      VARNU_CHECK(checkMissing(root, f.Path));
      return true;
    }
    VARNU_CHECK(f.checkRetained(root, f.Path));
    return false;
  }
  if (f.Create) {
    if (notFound) {
      VARNU_CHECK(checkMissing(root, f.Path));
      return false;
    }
    if (!now) return base::fail(std::move(now).error());
    // Matching text alone does not prove that the batch made this file: ownsCreatedFile must
    // confirm it, or the stage entry must already be gone. In the second case recoverEdits can
    // still finish the batch, but refuses to roll this file back.
    if (now->Content == f.After && sameOwnerWrite(now->mode, f.Mode) &&
        (ownsCreatedFile(root, index) || missing(root, stage(index, false)))) {
      return true;
    }
    return otherState();
  }
  if (!now) return base::fail(std::move(now).error());
  // The mode must match exactly here. After is compared first, so a file whose two texts are equal
  // counts as written.
  if (now->mode == static_cast<uint32_t>(f.Mode)) {
    if (now->Content == f.After) return true;
    if (now->Content == f.Before) return false;
  }
  return otherState();
}

base::Result<std::string> recoverEdits(const platform::RootDir& root,
                                       const std::string& journalPath) {
  auto read = readJournal(journalPath);
  if (!read) {
    if (base::errorIs(read.error(), base::ErrorKind::kNotFound)) {
      return std::string("No interrupted Varnu edit for this project.");
    }
    return base::fail(std::move(read).error());
  }
  const editJournal& batch = *read;
  auto otherChanges = [&](const journalFile& f) {
    return base::quote(f.Path) +
           " has other changes. Varnu kept the files and recovery data at " + journalPath;
  };
  // Every file is classified before anything is changed. One file in an unknown state ends
  // recovery here with project and journal untouched.
  std::vector<bool> written;
  for (size_t i = 0; i < batch.Files.size(); ++i) {
    auto state = batch.wasWritten(root, i);
    if (!state) {
      return base::fail(base::Error::withCause(otherChanges(batch.Files[i]), state.error()));
    }
    written.push_back(*state);
  }

  // One unwritten file is enough for a rollback: states true, false, true restore files 0 and 2
  // and leave file 1 alone. A batch with no files counts as written.
  bool all = true;
  for (bool w : written) all = all && w;
  if (all) {
    VARNU_CHECK(batch.finish(root, journalPath));
    return std::string("All approved changes were already written. Recovery record cleared.");
  }

  // All checks run before the first restore, so a file that fails its check does not leave the
  // batch half rolled back.
  for (size_t i = 0; i < batch.Files.size(); ++i) {
    if (!written[i]) continue;
    const journalFile& f = batch.Files[i];
    if (f.Create && !batch.ownsCreatedFile(root, i)) {
      return base::fail("could not verify " + base::quote(f.Path) +
                        " for rollback. Varnu kept the files and recovery data at " +
                        journalPath);
    }
    if (f.Remove) VARNU_CHECK(f.checkRetained(root, batch.stage(i, false)));
  }
  for (size_t i = 0; i < batch.Files.size(); ++i) {
    if (!written[i]) continue;
    VARNU_CHECK(batch.restore(root, i));
    (void)failpoint("recovered", i);
  }
  // The restored names must reach the disk before cleanup, because the journal is what a repeated
  // recovery would work from.
  VARNU_CHECK(batch.syncFolders(root));
  VARNU_CHECK(batch.cleanup(root, journalPath));
  return std::string(
      "Interrupted edit rolled back. The project files match their state before the edit.");
}

base::Result<std::string> Recover(const platform::RootDir& root) {
  // The lock lives until the return, so it covers the whole recovery. recoverEdits takes no lock
  // itself and relies on its caller for that.
  EditLock lock = VARNU_TRY(lockEdits(root));
  return recoverEdits(root, lock.journalPath);
}

}  // namespace varnu::project
