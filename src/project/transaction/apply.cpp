// Running a batch: the checks before each switch, stage files, the switches
// themselves, rolling back, and clearing stages and the journal record.
#include "project/transaction/journal.h"

#include <set>

#include "base/quote.h"
#include "platform/files.h"
#include "project/selection/project_files.h"
#include "project/selection/references.h"
#include "project/transaction/failpoint.h"
#include "project/transaction/undo_history.h"

namespace varnu::project {

namespace {

// A file at the top gives an empty string, which syncFolders hands on as the root folder itself:
// "src/a.py" gives "src", "notes.md" gives "".
std::string folderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

}  // namespace

// The plain check compares text and the exact permission bits but no identity, so a file rewritten
// with the same contents still passes.
base::Status journalFile::check(const platform::RootDir& root, std::string_view text) const {
  auto now = readSource(root, Path, kRetainedFileLimit);
  if (!now || now->Content != text || now->mode != static_cast<uint32_t>(Mode)) {
    return base::fail(base::quote(Path) +
                      " changed during review. Request a new edit for the current contents");
  }
  return {};
}

// The path may be the project name or the stage the file was moved to. The message quotes Path
// either way, so the user sees the project name.
base::Status journalFile::checkRetained(const platform::RootDir& root,
                                        std::string_view path) const {
  auto now = readRetainedFile(root, path);
  if (!now || now->text != Before || !sameOwnerWrite(now->mode, Mode) ||
      now->identity != Identity) {
    return base::fail(base::quote(Path) +
                      " changed since the approved edit. Varnu kept the current project files");
  }
  return {};
}

base::Status journalFile::checkIdentity(const platform::RootDir& root, std::string_view path,
                                        std::string_view text,
                                        std::string_view identity) const {
  auto now = readRetainedFile(root, path);
  if (!now || now->text != text || !sameOwnerWrite(now->mode, Mode) ||
      now->identity != identity) {
    return base::fail(
        base::quote(Path) +
        " changed during its approved batch. Varnu kept the current project files");
  }
  return {};
}

// The order of the cases matters. A creation needs an absent target, a removal the very object
// that was approved, a tracked replacement the object with the recorded prior identity; any other
// replacement needs only equal text and mode.
base::Status journalFile::checkBefore(const platform::RootDir& root) const {
  if (Create) return checkMissing(root, Path);
  if (Remove) return checkRetained(root, Path);
  if (trackedReplacement()) return checkIdentity(root, Path, Before, PriorIdentity);
  return check(root, Before);
}

// A creation links its stage to the project name, so both names share one identity as long as the
// created file is in place. Another file with equal text has a different identity. A failed query
// counts as not owned.
bool editJournal::ownsCreatedFile(const platform::RootDir& root, size_t index) const {
  auto staged = root.status(stage(index, false));
  auto file = root.status(Files.at(index).Path);
  return staged && file && staged->type == platform::EntryType::kRegular &&
         file->type == platform::EntryType::kRegular && staged->identity == file->identity;
}

base::Status writeStage(const platform::RootDir& root, std::string_view path,
                        std::string_view text, uint32_t mode) {
  // The stage name must be free, since the open creates a new file. It starts with mode 0600, and
  // the final mode is handed to writeSyncClose.
  platform::UniqueFd file = VARNU_TRY(
      root.open(path, platform::OpenMode::kCreateNew, 0600, platform::RootDir::kNoSymlinks));
  auto countSync = [](platform::WriteStep step) -> base::Status {
    if (step == platform::WriteStep::kSync) countFsync();
    return {};
  };
  return platform::writeSyncClose(std::move(file), std::string(path), text,
                                  {.mode = mode & 0777, .beforeStep = countSync});
}

// Undoes the switch of one file. In each case the current state is compared with what the batch
// left behind, and a mismatch fails instead of overwriting someone's later change.
base::Status editJournal::restore(const platform::RootDir& root, size_t index) const {
  const journalFile& f = Files.at(index);
  const std::string staged = stage(index, false);
  const std::string restoreStage = stage(index, true);
  if (f.Remove) {
    VARNU_CHECK(f.checkRetained(root, staged));
    // A hard link does not replace an existing name, so a file that has since appeared at the
    // project path is kept. The stage remains until cleanup.
    return root.link(staged, f.Path);
  }
  if (f.Create) {
    auto now = readSource(root, f.Path, kRetainedFileLimit);
    if (now && now->Content == f.After && sameOwnerWrite(now->mode, f.Mode) &&
        ownsCreatedFile(root, index)) {
      return root.remove(f.Path);
    }
    return base::fail(base::quote(f.Path) + " changed after creation and was left in place");
  }
  // The old file object itself is put back, so its identity survives; a rewritten copy would get a
  // new one. Both names are checked first, because the rename replaces whatever is at the project
  // path.
  if (f.trackedReplacement()) {
    VARNU_CHECK(f.checkIdentity(root, restoreStage, f.Before, f.PriorIdentity));
    VARNU_CHECK(f.checkIdentity(root, f.Path, f.After, f.WrittenIdentity));
    return root.rename(restoreStage, f.Path);
  }
  // A restore stage left by an interrupted attempt would make the create-new open fail.
  VARNU_CHECK(root.removeIfPresent(restoreStage));
  VARNU_CHECK(writeStage(root, restoreStage, f.Before, static_cast<uint32_t>(f.Mode)));
  VARNU_CHECK(stepBoundary("restore-staged", index));
  // Checked after the stage is written, so that little time passes between this comparison and the
  // rename that overwrites the file.
  VARNU_CHECK(f.check(root, f.After));
  return root.rename(restoreStage, f.Path);
}

base::Status editJournal::cleanupStages(const platform::RootDir& root) const {
  for (size_t i = 0; i < Files.size(); ++i) {
    std::vector<base::Error> errors;
    // Both stages are tried before an error is reported, so failing to remove one does not keep
    // the other. A later file is not reached after an error.
    for (bool restore : {false, true}) {
      if (auto r = root.removeIfPresent(stage(i, restore)); !r) errors.push_back(r.error());
    }
    if (!errors.empty()) return base::fail(base::Error::join(std::move(errors)));
    VARNU_CHECK(stepBoundary("stage-removed", i));
  }
  return {};
}

base::Status editJournal::cleanup(const platform::RootDir& root,
                                  const std::string& journalPath) const {
  // The record goes last: if a stage cannot be removed, the journal still describes the batch for
  // recovery.
  VARNU_CHECK(cleanupStages(root));
  return platform::removeFile(journalPath);
}

base::Status editJournal::syncFolders(const platform::RootDir& root) const {
  // The set makes each folder sync once, however many of its files changed.
  std::set<std::string> folders;
  for (const journalFile& f : Files) folders.insert(folderOf(f.Path));
  for (const std::string& folder : folders) {
    countFsync();
    VARNU_CHECK(root.syncDir(folder));
  }
  return {};
}

namespace {

// Rolls back files `switched`-1 down to 0 after `failure`, then clears the batch.
base::Error rollBack(const platform::RootDir& root, const std::string& journalPath,
                     const editJournal& batch, size_t switched, base::Error failure) {
  // Counts down without going below zero: with two switched files it restores 1, then 0, and with
  // none it does nothing. The first failed restore returns before any cleanup, so stages and
  // record stay for recovery.
  for (size_t k = switched; k-- > 0;) {
    if (auto r = batch.restore(root, k); !r) {
      return base::Error::join(
          std::move(failure),
          base::Error::withCause(
              "could not roll back the entire edit. Recover it using Varnu: " +
                  r.error().message(),
              r.error()));
    }
    (void)failpoint("rolled-back", k);
  }
  // The restored names are synced before cleanup deletes the stages and record that could repeat
  // the restore.
  if (auto s = batch.syncFolders(root); !s) return base::Error::join(failure, s.error());
  if (auto c = batch.cleanup(root, journalPath); !c) {
    return base::Error::join(std::move(failure), c.error());
  }
  return failure;
}

// Writes the stages of every file that is not a removal.
base::Status prepareStages(const platform::RootDir& root, const std::string& journalPath,
                           editJournal& batch) {
  bool tracked = false;
  for (size_t i = 0; i < batch.Files.size(); ++i) {
    journalFile& f = batch.Files[i];
    // A removal has no new text to stage. Its stage name must stay free, because switchFile moves
    // the file there.
    if (f.Remove) continue;
    VARNU_CHECK(writeStage(root, batch.stage(i, false), f.After, static_cast<uint32_t>(f.Mode)));
    VARNU_CHECK(stepBoundary("staged", i));
    if (!f.trackedReplacement()) continue;
    const std::string restoreStage = batch.stage(i, true);
    // This second link keeps the old file object alive after the switch replaces its project name.
    // The identity is checked after linking, since the name may have been swapped since the
    // earlier check.
    VARNU_CHECK(root.link(f.Path, restoreStage));
    VARNU_CHECK(f.checkIdentity(root, restoreStage, f.Before, f.PriorIdentity));
    // A rename keeps the identity, so the one read from the stage is the one restore will expect
    // at the project path.
    RetainedFile written = VARNU_TRY(readRetainedFile(root, batch.stage(i, false)));
    f.WrittenIdentity = written.identity;
    tracked = true;
  }
  if (tracked) {
    // The restore stages hold the only link to the old file objects once the
    // switches begin: their names must be on disk first.
    VARNU_CHECK(batch.syncFolders(root));
    // Saved a second time because the written identities were not known when the first record was
    // made. It must be stored before any switch.
    VARNU_CHECK(saveRecord(journalPath, batch));
  }
  return {};
}

// Switches file `i`. `kept` is set when a moved-away file changed and could
// not be put back: the batch must then stop with everything kept.
base::Status switchFile(const platform::RootDir& root, const editJournal& batch, size_t i,
                        bool& kept) {
  const journalFile& f = batch.Files[i];
  const std::string staged = batch.stage(i, false);
  // Every file was checked before staging, but it may have changed while the stages were written,
  // so each is checked again right before its own switch.
  VARNU_CHECK(f.checkBefore(root));
  VARNU_CHECK(stepBoundary("switching", i));
  // The link fails if the name has been taken meanwhile, and it leaves the stage in place as the
  // proof ownsCreatedFile needs. A replacement uses a rename, which swaps the contents in one step
  // and uses up the stage.
  if (f.Create) return root.link(staged, f.Path);
  if (!f.Remove) return root.rename(staged, f.Path);
  // A rename would replace an entry at the stage name, so its absence is established first.
  VARNU_CHECK(checkMissing(root, staged));
  VARNU_CHECK(root.rename(f.Path, staged));
  VARNU_CHECK(stepBoundary("moved-away", i));
  // A change made between the first check and the move shows up only now, in the moved file. It is
  // then linked back, which cannot overwrite a new file at the project path.
  auto retained = f.checkRetained(root, staged);
  if (retained) return {};
  if (auto back = root.link(staged, f.Path); !back) {
    kept = true;
    return base::fail(base::Error::join(
        base::Error::withCause("could not restore " + base::quote(f.Path) +
                                   " after it changed. The recovery files were kept: " +
                                   back.error().message(),
                               back.error()),
        retained.error()));
  }
  return retained;
}

}  // namespace

base::Status executeJournal(const platform::RootDir& root, const std::string& journalPath,
                            const std::string& id, std::vector<journalFile> files,
                            const std::string& undoOf) {
  VARNU_CHECK(requireNoPendingEdit(journalPath));
  editJournal batch{id, std::move(files), undoOf};
  VARNU_CHECK(batch.validate());
  undoHistory history = VARNU_TRY(readUndoHistory(journalPath));
  VARNU_CHECK(batch.bindPriorCreations(root, history));
  // Validated again because bindPriorCreations has worked on the batch since the first time.
  VARNU_CHECK(batch.validate());
  // All files are checked before the record is saved, so an outdated edit stops here with no
  // stages written.
  for (const journalFile& f : batch.Files) VARNU_CHECK(f.checkBefore(root));

  VARNU_CHECK(saveRecord(journalPath, batch));
  if (auto s = stepBoundary("journal-saved"); !s) {
    // Zero switched files means that nothing is restored; only the folder sync and the cleanup
    // run.
    return base::fail(rollBack(root, journalPath, batch, 0, s.error()));
  }
  if (auto s = prepareStages(root, journalPath, batch); !s) {
    return base::fail(rollBack(root, journalPath, batch, 0, s.error()));
  }
  if (auto s = stepBoundary("stages-ready"); !s) {
    return base::fail(rollBack(root, journalPath, batch, 0, s.error()));
  }

  for (size_t i = 0; i < batch.Files.size(); ++i) {
    bool kept = false;
    auto switched = switchFile(root, batch, i, kept);
    if (switched) {
      (void)failpoint("switched", i);
      continue;
    }
    // No rollback here: its cleanup would delete the stage that holds the file which could not be
    // put back.
    if (kept) return switched;
    // The index equals the number of files switched before this one: a failure at 2 restores 1,
    // then 0.
    return base::fail(rollBack(root, journalPath, batch, i, std::move(switched).error()));
  }

  // All files are switched by now, so a failure is not rolled back; the message asks for recovery
  // to complete the batch.
  if (auto finished = batch.finish(root, journalPath); !finished) {
    return base::fail(base::Error::withCause(
        "the file changes were written. Run recovery to finish the transaction: " +
            finished.error().message(),
        finished.error()));
  }
  return {};
}

base::Status Apply(const platform::RootDir& root, std::span<const Change> changes,
                   const std::vector<wire::Source>& references) {
  // The lock is a local object held until return, so the reference check and the whole batch run
  // under it. It also supplies the journal path.
  EditLock lock = VARNU_TRY(lockEdits(root));
  VARNU_CHECK(CheckReadOnlyReferences(root, references));
  std::vector<journalFile> files = journalFiles(changes);
  std::string id = VARNU_TRY(newJournalID());
  return executeJournal(root, lock.journalPath, id, std::move(files), "");
}

base::Status Apply(const platform::RootDir& root, const EditPlan& plan) {
  EditLock lock = VARNU_TRY(lockEdits(root));
  VARNU_CHECK(CheckReadOnlyReferences(root, plan.References));
  // The changes are derived from the plan only after the lock is held and the references are
  // confirmed.
  std::vector<Change> changes = VARNU_TRY(plan.workspaceChanges());
  std::string id = VARNU_TRY(newJournalID());
  return executeJournal(root, lock.journalPath, id, journalFiles(changes), "");
}

}  // namespace varnu::project
