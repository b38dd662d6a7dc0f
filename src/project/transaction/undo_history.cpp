// The undo history records, creation links, finishing a batch, inverting a
// batch, and the undo preview and undo.
#include "project/transaction/undo_history.h"

#include <set>

#include "base/quote.h"
#include "base/random.h"
#include "platform/dir_stream.h"
#include "platform/files.h"
#include "project/proposal/diff.h"
#include "project/selection/paths.h"
#include "project/selection/references.h"
#include "project/transaction/failpoint.h"

namespace varnu::project {

namespace {

// Drops what ties an entry to an earlier creation in the history. Identity stays, since it belongs
// to the entry's own file.
void clearLinks(journalFile& f) {
  f.PriorCreation.clear();
  f.PriorIdentity.clear();
  f.WrittenIdentity.clear();
}

editJournal withoutLinks(editJournal batch) {
  for (journalFile& f : batch.Files) clearLinks(f);
  return batch;
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const base::RecordCodec<undoHistory>& undoHistory::jsonCodec() {
  static const auto codec =
      base::RecordCodec<undoHistory>("undoHistory").field("batches", &undoHistory::batches);
  return codec;
}

std::string undoRecordPath(const std::string& journalPath) { return journalPath + ".undo"; }

std::string historyRecordPath(const std::string& journalPath, std::string_view id) {
  return journalPath + ".past-" + std::string(id);
}

// The history record's name contains the newest id, so writing it leaves the previous record in
// place. If the run stops between the two saves, the undo record still names the previous history.
// Older history records stay until pruneUndoHistory removes them.
base::Status undoHistory::save(const std::string& journalPath) const {
  if (batches.empty()) {
    return platform::removeIfPresent(undoRecordPath(journalPath));
  }
  VARNU_CHECK(saveRecord(historyRecordPath(journalPath, batches.back().ID), *this));
  VARNU_CHECK(stepBoundary("history-record-saved"));
  return saveRecord(undoRecordPath(journalPath), withoutLinks(batches.back()));
}

// Walks from the newest batch back and skips plain replacements. If batch 1 creates a path, batch
// 2 removes it and batch 3 creates it again, the answer is batch 3; without batch 3 it is nothing,
// because the removal is met first.
std::optional<std::pair<std::string, journalFile>> undoHistory::creation(
    std::string_view path) const {
  for (auto batch = batches.rbegin(); batch != batches.rend(); ++batch) {
    for (const journalFile& f : batch->Files) {
      if (!SamePath(f.Path, path)) continue;
      if (f.Create) return std::make_pair(batch->ID, f);
      if (f.Remove) return std::nullopt;
    }
  }
  return std::nullopt;
}

// The batch id, path and identity must all agree. Null means that the entry has no link or that
// the named creation is not in the history, for instance because its batch was dropped as the
// oldest.
journalFile* undoHistory::linkedCreation(const journalFile& file) {
  if (file.PriorCreation.empty()) return nullptr;
  for (editJournal& batch : batches) {
    if (batch.ID != file.PriorCreation) continue;
    for (journalFile& f : batch.Files) {
      if (f.Create && SamePath(f.Path, file.Path) && f.Identity == file.PriorIdentity) return &f;
    }
  }
  return nullptr;
}

const journalFile* undoHistory::linkedCreation(const journalFile& file) const {
  // The cast only shares the lookup: the non-const overload changes nothing itself, and the result
  // is handed out as const again.
  return const_cast<undoHistory*>(this)->linkedCreation(file);
}

base::Result<undoHistory> readUndoHistory(const std::string& journalPath) {
  auto undo = readJournal(undoRecordPath(journalPath));
  if (!undo) {
    if (base::errorIs(undo.error(), base::ErrorKind::kNotFound)) return undoHistory{};
    return base::fail(std::move(undo).error());
  }
  // The history holds forward edits only. An undo takes a batch away from it and is never stored
  // as one.
  if (!undo->UndoOf.empty()) return base::fail("the saved undo record is invalid");
  undoHistory history;
  auto read = readRecord(historyRecordPath(journalPath, undo->ID), kHistoryRecordLimit, history);
  if (!read) {
    // Without its history record the undo record still describes one complete batch, so the newest
    // edit stays undoable, though without links.
    if (base::errorIs(read.error(), base::ErrorKind::kNotFound)) {
      return undoHistory{{std::move(*undo)}};
    }
    return base::fail(std::move(read).error());
  }
  // save strips the links from the undo record, so they are stripped here too before comparing.
  // Otherwise a linked batch would never equal its own undo record.
  if (history.batches.empty() || history.batches.size() > kMaxUndoBatches ||
      withoutLinks(history.batches.back()) != *undo) {
    return base::fail("the saved undo history does not match its latest edit");
  }
  // Ids must be unique because linkedCreation finds a batch by its id.
  std::set<std::string> ids;
  for (const editJournal& batch : history.batches) {
    if (!batch.UndoOf.empty() || !ids.insert(batch.ID).second || !batch.validate()) {
      return base::fail("the saved undo history is invalid");
    }
  }
  return history;
}

// An empty keep equals no 32-digit suffix, so then all matching records go. Names with another
// kind of suffix are left alone.
base::Status pruneUndoHistory(const std::string& journalPath, std::string_view keep) {
  const std::string folder = platform::folderOf(journalPath);
  const std::string prefix = baseName(journalPath) + ".past-";
  // The whole listing comes first: removing entries while reading the folder
  // could make the listing skip or repeat names.
  std::vector<std::string> stale;
  {
    platform::DirStream dir = VARNU_TRY(platform::DirStream::open(folder));
    while (auto entry = VARNU_TRY(dir.next())) {
      std::string_view name = entry->name;
      if (entry->type == platform::EntryType::kDirectory || !name.starts_with(prefix)) continue;
      std::string_view suffix = name.substr(prefix.size());
      if (!base::isHexDigits(suffix, 32) || suffix == keep) continue;
      stale.push_back(std::move(entry->name));
    }
  }
  for (const std::string& name : stale) VARNU_CHECK(platform::removeFile(folder + "/" + name));
  return {};
}

// Links entries to the creation of the same file in the history, so that finish can move the
// recorded identity along when the file is replaced or re-created.
base::Status editJournal::bindPriorCreations(const platform::RootDir& root,
                                             const undoHistory& history) {
  const bool inUndo = !UndoOf.empty();
  for (journalFile& f : Files) {
    // A re-creation carries the link that inverse kept from the removal. It is dropped when the
    // history no longer holds that creation.
    if (f.Create) {
      if (!f.PriorCreation.empty() && !history.linkedCreation(f)) {
        f.PriorCreation.clear();
        f.PriorIdentity.clear();
      }
      continue;
    }
    if (f.Remove && inUndo) continue;
    auto created = history.creation(f.Path);
    if (!created || created->second.Identity.empty()) continue;
    RetainedFile now = VARNU_TRY(readRetainedFile(root, f.Path));
    // Text, mode and identity must all match, so a different file that now sits at the same path
    // gets no link.
    if (now.text == f.Before && sameOwnerWrite(now.mode, f.Mode) &&
        now.identity == created->second.Identity) {
      f.PriorCreation = created->first;
      f.PriorIdentity = now.identity;
    }
  }
  return {};
}

base::Status editJournal::finish(const platform::RootDir& root,
                                 const std::string& journalPath) const {
  // The switches must be on disk before the record that describes them goes.
  VARNU_CHECK(syncFolders(root));
  VARNU_CHECK(stepBoundary("folders-synced"));
  undoHistory history = VARNU_TRY(readUndoHistory(journalPath));
  // A removed file that is still held at its stage path must be unchanged before cleanup. One that
  // is already gone is skipped.
  for (size_t i = 0; i < Files.size(); ++i) {
    if (!Files[i].Remove || !root.status(stage(i, false))) continue;
    VARNU_CHECK(Files[i].checkRetained(root, stage(i, false)));
  }

  const bool inUndo = !UndoOf.empty();
  std::string keep;
  bool record = true;
  // The newest batch already has this ID, so an earlier finish saved the history and stopped
  // before its end. Recording again would add the batch twice or, in an undo, pop one batch too
  // many.
  if (!history.batches.empty() && history.batches.back().ID == ID) {
    keep = ID;
    record = false;
  } else if (inUndo && history.batches.empty()) {
    record = false;
  } else if (inUndo && history.batches.back().ID != UndoOf) {
    return base::fail("the saved edit changed while finishing undo");
  }

  if (record) {
    editJournal recorded = *this;
    for (size_t i = 0; i < recorded.Files.size() && record; ++i) {
      journalFile& f = recorded.Files[i];
      if (f.Create) {
        if (!ownsCreatedFile(root, i)) {
          if (inUndo) return base::fail("could not verify the restored file " + base::quote(f.Path));
          // The created file cannot be recognised any more: an undo of this
          // batch could not be proven safe, so no history is kept at all.
          VARNU_CHECK(platform::removeIfPresent(undoRecordPath(journalPath)));
          // keep is still empty at this point, so the prune below deletes the history records as
          // well.
          record = false;
          break;
        }
        // Ownership is asked again after the read, so a file swapped in between the first check
        // and the read is noticed.
        auto now = readRetainedFile(root, f.Path);
        if (!now || now->text != f.After || !sameOwnerWrite(now->mode, f.Mode) ||
            !ownsCreatedFile(root, i)) {
          return base::fail(base::quote(f.Path) +
                            " changed before its undo record could be saved");
        }
        f.Identity = now->identity;
        // A restored file has a new identity. The older creation entry must follow it, or undoing
        // that creation later would not recognise the file.
        if (journalFile* linked = history.linkedCreation(f)) linked->Identity = now->identity;
      } else if (f.trackedReplacement()) {
        // A replacement also gives the path a new identity, which is passed on to the linked
        // creation. The recorded entry then needs its own links no more.
        VARNU_CHECK(f.checkIdentity(root, f.Path, f.After, f.WrittenIdentity));
        if (journalFile* linked = history.linkedCreation(f)) linked->Identity = f.WrittenIdentity;
        clearLinks(f);
      }
    }
    if (record) {
      if (inUndo) {
        history.batches.pop_back();
        // The batch that is now newest takes the undo's ID. This gives its history record a fresh
        // name and lets a repeated finish see that the pop is done.
        if (!history.batches.empty()) history.batches.back().ID = ID;
      } else {
        history.batches.push_back(std::move(recorded));
        // With eight batches kept, saving a ninth drops the oldest, which can then no longer be
        // undone.
        if (history.batches.size() > kMaxUndoBatches) history.batches.erase(history.batches.begin());
      }
      VARNU_CHECK(history.save(journalPath));
      if (!history.batches.empty()) keep = history.batches.back().ID;
      VARNU_CHECK(stepBoundary("history-saved"));
    }
  }
  VARNU_CHECK(pruneUndoHistory(journalPath, keep));
  VARNU_CHECK(stepBoundary("pruned"));
  // Cleanup comes last: until then an interrupted finish can be repeated through recoverEdits.
  return cleanup(root, journalPath);
}

// Swapping the texts and the flags turns a creation with After "x" into a removal with Before "x",
// and a removal into a creation. The new ID and UndoOf tell finish to pop the original batch
// instead of adding one.
base::Result<editJournal> editJournal::inverse() const {
  editJournal out;
  out.ID = VARNU_TRY(newJournalID());
  out.UndoOf = ID;
  for (const journalFile& f : Files) {
    journalFile g = f;
    std::swap(g.Before, g.After);
    std::swap(g.Create, g.Remove);
    g.WrittenIdentity.clear();
    // Re-creating a removed file yields a new identity, so the old one is cleared, but the link to
    // its first creation is kept for finish. Other entries keep Identity and lose the link.
    if (f.Remove) {
      g.Identity.clear();
    } else {
      g.PriorCreation.clear();
      g.PriorIdentity.clear();
    }
    out.Files.push_back(std::move(g));
  }
  return out;
}

base::Result<LastEdit> lastEdit(const std::string& journalPath) {
  VARNU_CHECK(requireNoPendingEdit(journalPath));
  undoHistory history = VARNU_TRY(readUndoHistory(journalPath));
  if (history.batches.empty()) return base::fail("there is no saved edit to undo in this project");
  size_t count = history.batches.size();
  return LastEdit{std::move(history.batches.back()), count};
}

base::Result<UndoPreview> PreviewUndo(const platform::RootDir& root) {
  EditLock lock = VARNU_TRY(lockEdits(root));
  LastEdit last = VARNU_TRY(lastEdit(lock.journalPath));
  editJournal inverse = VARNU_TRY(last.batch.inverse());
  // All files are checked before the first diff is made, so a project that has changed since the
  // edit gives an error and no partial preview.
  for (const journalFile& f : inverse.Files) VARNU_CHECK(f.checkBefore(root));
  UndoPreview preview{last.batch.ID, last.count, {}};
  for (const journalFile& f : inverse.Files) {
    UndoChange c;
    c.Path = f.Path;
    c.Diff = diffWithNames(f.Create ? "/dev/null" : f.Path, f.Remove ? "/dev/null" : f.Path,
                           f.Before, f.After);
    c.Before = f.Before;
    c.After = f.After;
    c.Remove = f.Remove;
    c.Create = f.Create;
    c.Partner = f.Partner;
    preview.changes.push_back(std::move(c));
  }
  return preview;
}

base::Status Undo(const platform::RootDir& root, const std::string& expectedID) {
  EditLock lock = VARNU_TRY(lockEdits(root));
  LastEdit last = VARNU_TRY(lastEdit(lock.journalPath));
  // The lock was released after the preview, so another edit may have been saved since. The ID
  // check keeps the undo to the batch that the caller named.
  if (last.batch.ID != expectedID) {
    return base::fail("a newer edit was saved. Review the latest edit before undoing it");
  }
  editJournal inverse = VARNU_TRY(last.batch.inverse());
  return executeJournal(root, lock.journalPath, inverse.ID, std::move(inverse.Files),
                        inverse.UndoOf);
}

}  // namespace varnu::project
