// The undo history: the last eight finished batches of a project, the last
// step of every batch (finish), the inverse of a batch, and undoing the newest.
//
// Two records beside the journal record hold it: "KEY.json.undo" (the newest
// batch without its creation links) and "KEY.json.past-ID" (every batch, oldest
// first, with the links) named after the newest id. The history record is
// written first, so that the undo record always names a complete history.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json_codec.h"
#include "platform/root_dir.h"
#include "project/transaction/journal.h"

namespace varnu::project {

// At most this many batches are kept.
inline constexpr size_t kMaxUndoBatches = 8;

struct undoHistory {
  std::vector<editJournal> batches;  // oldest first

  // Writes the history record and then the undo record; deletes the undo
  // record when the history is empty.
  base::Status save(const std::string& journalPath) const;
  // The newest batch that created `path` and its file, unless a newer batch
  // removed it first.
  std::optional<std::pair<std::string, journalFile>> creation(std::string_view path) const;
  // The creation that `file`'s PriorCreation and PriorIdentity name.
  const journalFile* linkedCreation(const journalFile& file) const;
  journalFile* linkedCreation(const journalFile& file);

  static const base::RecordCodec<undoHistory>& jsonCodec();
};

// The undo record's path and the history record's path for a newest id.
std::string undoRecordPath(const std::string& journalPath);
std::string historyRecordPath(const std::string& journalPath, std::string_view id);

// Reads and checks both records; no undo record is an empty history.
base::Result<undoHistory> readUndoHistory(const std::string& journalPath);
// Deletes the history records of every id but `keep` (all of them when empty).
base::Status pruneUndoHistory(const std::string& journalPath, std::string_view keep);

struct LastEdit {
  editJournal batch;
  size_t count = 0;
};
// The newest batch and the number of batches; refused while a batch is pending.
base::Result<LastEdit> lastEdit(const std::string& journalPath);

// One file of an undo preview.
struct UndoChange {
  std::string Path;
  std::string Diff;      // the review diff of the inverse change
  std::string Before;    // current text
  std::string After;     // text after the undo
  bool Remove = false;   // the undo removes the file
  bool Create = false;   // the undo re-creates the file
  std::string Partner;   // for either end of a move, the path of the other end
};

struct UndoPreview {
  std::string id;  // the newest batch
  size_t count = 0;
  std::vector<UndoChange> changes;
};

// Checks the project against the inverse of the newest batch and describes it.
base::Result<UndoPreview> PreviewUndo(const platform::RootDir& root);
// Applies the inverse of the newest batch, which must still be `expectedID`.
base::Status Undo(const platform::RootDir& root, const std::string& expectedID);

}  // namespace varnu::project
