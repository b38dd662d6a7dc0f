// The edit journal: the on-disk record of one batch of file switches, where it
// lives, the project lock, and the checks and steps that write a batch.
//
//   EditLock lock = VARNU_TRY(lockEdits(root));
//   editJournal batch{.ID = VARNU_TRY(newJournalID()), .Files = files};
//   VARNU_CHECK(executeJournal(root, lock.journalPath, batch.ID, batch.Files, ""));
//
// A batch is written in this order: the journal record is saved, the new
// contents are staged beside their targets, each file is switched by one
// rename or hard link after a last check, and the batch is handed to the undo
// history, which removes the stages and the record. A record left behind marks
// an interrupted batch that recovery must finish or roll back first.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_codec.h"
#include "platform/file_lock.h"
#include "platform/root_dir.h"
#include "project/proposal/change.h"
#include "project/proposal/edit_plan.h"
#include "wire/records.h"

namespace varnu::project {

// Reading limits of the two kinds of record.
inline constexpr size_t kJournalRecordLimit = 8454144;
inline constexpr size_t kHistoryRecordLimit = 67633152;
// At most this many files per batch.
inline constexpr size_t kMaxBatchFiles = 4;

// One file of a batch.
struct journalFile {
  std::string Path;
  std::string Before;           // the whole text before; empty for a creation
  std::string After;            // the whole text after; empty for a removal
  int64_t Mode = 0;             // permission bits expected before and given after
  bool Create = false;          // the path must not exist and is created
  bool Remove = false;          // the file is taken away
  std::string Identity;         // removal: the identity it must have; creation: the one written
  std::string Partner;          // either end of a move: the other end
  std::string PriorCreation;    // the history batch that created this file
  std::string PriorIdentity;    // the file's identity when that link was made
  std::string WrittenIdentity;  // tracked replacement: the identity of the file written

  // A replacement of a file that an earlier batch of the history created.
  bool trackedReplacement() const { return !Create && !Remove && !PriorCreation.empty(); }

  // The check right before this file's switch.
  base::Status checkBefore(const platform::RootDir& root) const;
  // Path, read as a project file, holds exactly `text` with exactly the bits Mode.
  base::Status check(const platform::RootDir& root, std::string_view text) const;
  // `path` holds exactly Before with Mode's owner-write bit and identity Identity.
  base::Status checkRetained(const platform::RootDir& root, std::string_view path) const;
  // `path` holds exactly `text` with Mode's owner-write bit and identity `identity`.
  base::Status checkIdentity(const platform::RootDir& root, std::string_view path,
                             std::string_view text, std::string_view identity) const;

  bool operator==(const journalFile&) const = default;
  static const base::RecordCodec<journalFile>& jsonCodec();
};

struct undoHistory;

// The journal record: one batch in flight.
struct editJournal {
  std::string ID;                  // 32 lower-case hexadecimal digits
  std::vector<journalFile> Files;  // 1 to 4, in plan order
  std::string UndoOf;              // for an undo batch, the id of the batch it undoes

  base::Status validate() const;
  // ".varnu-stage-ID-INDEX" beside the file (with "-restore" for the restore stage).
  std::string stage(size_t index, bool restore) const;
  // Both the file's stage and its path exist as regular files and are the same object.
  bool ownsCreatedFile(const platform::RootDir& root, size_t index) const;
  // Rolls one switched file back.
  base::Status restore(const platform::RootDir& root, size_t index) const;
  // Removes every stage, then the journal record.
  base::Status cleanup(const platform::RootDir& root, const std::string& journalPath) const;
  // Removes every stage.
  base::Status cleanupStages(const platform::RootDir& root) const;
  // Flushes the folders of the batch's files, so that their switches are on
  // stable storage before the journal record that describes them goes away.
  base::Status syncFolders(const platform::RootDir& root) const;

  // Undo history (undo_history.cpp).
  base::Status bindPriorCreations(const platform::RootDir& root, const undoHistory& history);
  base::Status finish(const platform::RootDir& root, const std::string& journalPath) const;
  base::Result<editJournal> inverse() const;

  // Recovery (recovery.cpp): whether the file's switch happened.
  base::Result<bool> wasWritten(const platform::RootDir& root, size_t index) const;

  bool operator==(const editJournal&) const = default;
  static const base::RecordCodec<editJournal>& jsonCodec();
};

// The project lock, held until destruction.
struct EditLock {
  std::string journalPath;  // the project's journal record
  platform::FileLock file;  // the locked file; its owner releases the lock
};

// Whether permission bits `mode` have the owner-write bit of `expected` (the
// one bit a retained or created file is checked for).
inline bool sameOwnerWrite(uint32_t mode, int64_t expected) {
  return (mode & 0200) == (static_cast<uint32_t>(expected) & 0200);
}

// "VarnuAI/edit-transactions" in the user's configuration folder, created
// with 0700 when missing.
base::Result<std::string> transactionFolder();
// Whether the folder holding the last lettered component of `canonical` (an
// absolute path with links resolved) finds it under another letter case.
bool pathFoldsCase(const std::string& canonical);
// The SHA-256 of the canonical root, as 64 lower-case hex digits: lower-cased
// first where the file system folds case, exactly as it is elsewhere.
base::Result<std::string> projectKey(const platform::RootDir& root);
// What a record's temporary file has after the record's own name.
inline constexpr std::string_view kRecordTempMarker = ".pending-";
// Removes `key`'s leftover record temporaries from the transaction folder.
base::Status removeStaleTemporaries(const std::string& folder, std::string_view key);
// Takes the project lock with one attempt that does not wait, then removes
// the project's stale record temporaries.
base::Result<EditLock> lockEdits(const platform::RootDir& root);

// A fresh batch id.
base::Result<std::string> newJournalID();
// Fails when a journal record exists at `journalPath`.
base::Status requireNoPendingEdit(const std::string& journalPath);

// The bytes of a record file of at most `limit` bytes. An open error (a
// missing file: kNotFound) is returned as it is; any other failure is
// "could not read edit records at PATH".
base::Result<std::string> readRecordBytes(const std::string& path, size_t limit);
base::Error unreadableRecord(const std::string& path);

// Reads one record of at most `limit` bytes into `target`: exactly one JSON
// value followed only by white space, unknown keys refused.
template <class T>
base::Status readRecord(const std::string& path, size_t limit, T& target) {
  std::string text = VARNU_TRY(readRecordBytes(path, limit));
  if (!base::decodeJson(text, target, base::DecodeOptions{.refuseUnknownKeys = true})) {
    return base::fail(unreadableRecord(path));
  }
  return {};
}
// Reads and validates the journal record.
base::Result<editJournal> readJournal(const std::string& path);

// Writes `bytes` to `path` atomically: a temporary "NAME.pending-*" beside it,
// flushed and closed, renamed over `path`, then the folder flushed.
base::Status saveRecordBytes(const std::string& path, std::string_view bytes);
// Saves a record as compact JSON and a newline.
template <class T>
base::Status saveRecord(const std::string& path, const T& value) {
  return saveRecordBytes(path, base::encodeJson(value) + "\n");
}

// Writes a new stage file with `text` and permission bits `mode`, flushed.
base::Status writeStage(const platform::RootDir& root, std::string_view path,
                        std::string_view text, uint32_t mode);

// Runs one batch: validation, links, checks, journal, stages, switches, finish.
base::Status executeJournal(const platform::RootDir& root, const std::string& journalPath,
                            const std::string& id, std::vector<journalFile> files,
                            const std::string& undoOf);

// Writes the workspace changes of an approved plan as one batch under the
// project lock, after checking the read-only references again.
base::Status Apply(const platform::RootDir& root, std::span<const Change> changes,
                   const std::vector<wire::Source>& references);

// Apply of a whole plan: takes the lock, checks the references, then writes
// the plan's workspace changes.
base::Status Apply(const platform::RootDir& root, const EditPlan& plan);

// The journal files of a list of workspace changes, in order.
std::vector<journalFile> journalFiles(std::span<const Change> changes);

// Messages shared by several steps.
inline constexpr std::string_view kPendingRecoveryMessage =
    "an interrupted Varnu edit needs recovery before applying another change";

}  // namespace varnu::project
