// Journal records: codecs, validation, locations, the project lock, and the
// atomic reading and saving of records.
#include "project/transaction/journal.h"

#include <set>

#include "base/digest.h"
#include "base/quote.h"
#include "base/random.h"
#include "platform/atomic_save.h"
#include "platform/dir_stream.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "platform/user_dirs.h"
#include "project/selection/paths.h"
#include "project/selection/project_files.h"
#include "project/selection/references.h"
#include "project/transaction/failpoint.h"

namespace varnu::project {

namespace {

// In bytes. It bounds a creation outside an undo and a removal inside one, which are the same file
// seen in the two directions.
constexpr size_t kMaxCreatedText = 24576;

bool batchID(std::string_view s) { return base::isHexDigits(s, 32); }

bool validNew(std::vector<std::string> paths) { return bool(ValidateNewPaths(paths)); }

// Decides by the first kind that matches: an end of a move, a creation, a removal, then a
// replacement. The rules differ inside an undo, because an undo may bring back a state that a
// fresh edit may not produce.
bool validOperation(const journalFile& f, bool inUndo) {
  if (!f.Partner.empty()) {
    // A move is recorded as two entries, one that creates and one that removes, so both flags or
    // neither is refused here. The creating end may have an empty After, which lets an empty file
    // be moved.
    if (f.Create == f.Remove) return false;
    if (!validNew({f.Path, f.Partner})) return false;
    if (f.Create) return f.Before.empty();
    return !f.Identity.empty() && f.After.empty();
  }
  if (f.Create) {
    if (f.Remove || !f.Before.empty() || !validNew({f.Path})) return false;
    // In an undo a creation puts a removed file back, so its text may be empty and its mode need
    // not be 0600.
    if (inUndo) return f.Identity.empty();
    return !f.After.empty() && f.After.size() <= kMaxCreatedText && f.Mode == 0600;
  }
  if (f.Remove) {
    if (!f.After.empty() || f.Identity.empty() || !validNew({f.Path})) return false;
    // In an undo a removal takes a creation back, so its text must fit what a creation allows: not
    // empty and at most kMaxCreatedText.
    if (inUndo) return !f.Before.empty() && f.Before.size() <= kMaxCreatedText;
    return true;
  }
  // What is left is a replacement. It carries no Identity, and one that changes nothing is
  // refused.
  if (!f.Identity.empty() || f.Before == f.After) return false;
  // Only an undo may leave a file empty. Before "" with After "a" is a valid edit, while Before
  // "a" with After "" is valid only in an undo.
  return inUndo || !f.After.empty();
}

// Checks the three link fields together: without PriorCreation the other two must be empty as
// well. A batch cannot name itself as the earlier batch that created the file.
bool validCreationLink(const journalFile& f, const std::string& id, bool inUndo) {
  if (f.PriorCreation.empty()) return f.PriorIdentity.empty() && f.WrittenIdentity.empty();
  if (!batchID(f.PriorCreation) || f.PriorCreation == id) return false;
  if (f.PriorIdentity.empty() || f.PriorIdentity.size() > kMaxIdentityLength) return false;
  if (f.WrittenIdentity.size() > kMaxIdentityLength) return false;
  if (f.Create) return inUndo && f.WrittenIdentity.empty();
  // A linked removal must expect the very file the link describes, so both identities have to be
  // equal. WrittenIdentity belongs to replacements only.
  if (f.Remove) return !inUndo && f.PriorIdentity == f.Identity && f.WrittenIdentity.empty();
  return true;
}

bool validFile(const journalFile& f, const std::string& id, bool inUndo) {
  // Plain permission bits only; set-user-ID, set-group-ID and sticky bits fall outside the range.
  if (f.Mode < 0 || f.Mode > 0777) return false;
  if (f.Identity.size() > kMaxIdentityLength) return false;
  for (const std::string* text : {&f.Before, &f.After}) {
    if (text->size() > kRetainedFileLimit || !validContent(*text)) return false;
  }
  return validOperation(f, inUndo) && validCreationLink(f, id, inUndo);
}

base::Status syncFolderCounted(const std::string& path) {
  // Counted before the call, so a flush that fails is counted too.
  countFsync();
  return platform::fsyncDir(path);
}

// The test build counts the record's two flushes and may stop the save once
// the temporary record is complete but not yet renamed into place.
base::Status recordSaveStep(platform::WriteStep step) {
  switch (step) {
    case platform::WriteStep::kSync:
    case platform::WriteStep::kSyncFolder:
      countFsync();
      return {};
    case platform::WriteStep::kRename:
      // An error from this step ends the save while the previous record, if there was one, is
      // still in place.
      return stepBoundary("record-written");
    default:
      return {};
  }
}

}  // namespace

const base::RecordCodec<journalFile>& journalFile::jsonCodec() {
  // Built once, on first use. The keys are the on-disk format, and readRecord refuses unknown
  // ones, so renaming a key makes records already written unreadable.
  static const auto codec = base::RecordCodec<journalFile>("journalFile")
                                .field("path", &journalFile::Path)
                                .field("before", &journalFile::Before)
                                .field("after", &journalFile::After)
                                .field("mode", &journalFile::Mode)
                                .field("create", &journalFile::Create, base::kOmitEmpty)
                                .field("remove", &journalFile::Remove, base::kOmitEmpty)
                                .field("identity", &journalFile::Identity, base::kOmitEmpty)
                                .field("movePartner", &journalFile::Partner, base::kOmitEmpty)
                                .field("priorCreation", &journalFile::PriorCreation,
                                       base::kOmitEmpty)
                                .field("priorIdentity", &journalFile::PriorIdentity,
                                       base::kOmitEmpty)
                                .field("writtenIdentity", &journalFile::WrittenIdentity,
                                       base::kOmitEmpty);
  return codec;
}

const base::RecordCodec<editJournal>& editJournal::jsonCodec() {
  static const auto codec = base::RecordCodec<editJournal>("editJournal")
                                .field("id", &editJournal::ID)
                                .field("files", &editJournal::Files)
                                .field("undoOf", &editJournal::UndoOf, base::kOmitEmpty);
  return codec;
}

// Works in two passes: each file is checked alone first, then the moves, which need the whole
// list.
base::Status editJournal::validate() const {
  if (!batchID(ID) || (!UndoOf.empty() && (!batchID(UndoOf) || UndoOf == ID)) ||
      Files.empty() || Files.size() > kMaxBatchFiles) {
    return base::fail("invalid edit transaction");
  }
  const bool inUndo = !UndoOf.empty();
  std::set<std::string> seen;
  for (const journalFile& f : Files) {
    // Paths are compared in lower case, so `a.txt` and `A.txt` cannot share a batch even where the
    // file system keeps them apart.
    if (!ApprovedPath(f.Path) || !seen.insert(lowerPath(f.Path)).second ||
        !validFile(f, ID, inUndo)) {
      return base::fail("edit transaction contains an invalid file");
    }
  }
  for (const journalFile& f : Files) {
    if (f.Partner.empty()) continue;
    const journalFile* other = nullptr;
    for (const journalFile& g : Files) {
      // The first pass made lower-cased paths unique, so at most one entry matches.
      if (lowerPath(g.Path) == lowerPath(f.Partner)) other = &g;
    }
    // The ends must name each other in exact spelling. Each end already has just one of Create and
    // Remove set, so differing Create flags mean one creates and the other removes. An entry that
    // is its own partner fails on that test.
    if (!other || other->Path != f.Partner || other->Partner != f.Path ||
        other->Create == f.Create || other->Mode != f.Mode) {
      return base::fail("edit transaction contains an incomplete move");
    }
  }
  return {};
}

// The stage stays in the target's folder, so a rename or hard link to the target need not cross
// file systems. With index 1, `src/a.c` gives `src/.varnu-stage-ID-1`. An index out of range
// throws.
std::string editJournal::stage(size_t index, bool restore) const {
  const std::string& path = Files.at(index).Path;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = dir + ".varnu-stage-" + ID + "-" + std::to_string(index);
  if (restore) name += "-restore";
  return name;
}

base::Result<std::string> transactionFolder() {
  std::string config = VARNU_TRY(platform::userConfigDir());
  std::string varnu = config + "/VarnuAI";
  std::string folder = varnu + "/edit-transactions";
  auto st = platform::pathStatus(folder);
  if (!st) {
    VARNU_CHECK(platform::makeDirs(folder, 0700));
    // The folder's own entry must last as long as the records in it.
    VARNU_CHECK(syncFolderCounted(varnu));
  } else if (st->type != platform::EntryType::kDirectory) {
    return base::fail("mkdir " + base::quote(folder) + ": not a directory");
  }
  return folder;
}

bool pathFoldsCase(const std::string& canonical) {
  // The deepest component with a letter is looked up again with the case of
  // its ASCII letters swapped: the same folder under that name means the
  // folder holding it folds case.
  size_t end = canonical.size();
  // For `/a/12` the first round sees `12`, which has no letters, and moves `end` back to the slash
  // before it; the second compares `/a` with `/A`. A path without ASCII letters ends the loop and
  // counts as case-sensitive.
  while (end > 1) {
    size_t slash = canonical.rfind('/', end - 1);
    if (slash == std::string::npos) return false;
    std::string swapped = canonical.substr(slash + 1, end - slash - 1);
    bool letters = false;
    for (char& c : swapped) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
        letters = true;
      } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
        letters = true;
      }
    }
    if (letters) {
      auto self = platform::linkStatus(canonical.substr(0, end));
      auto other = platform::linkStatus(canonical.substr(0, slash + 1) + swapped);
      // Finding the swapped name is not enough: a case-sensitive folder may hold both `a` and `A`
      // as different entries, so the identities must match.
      return self && other && self->identity == other->identity;
    }
    end = slash;
  }
  return false;
}

base::Result<std::string> projectKey(const platform::RootDir& root) {
  std::string canonical = VARNU_TRY(CanonicalRoot(root));
  // Where names differ only in case, so do projects: `Proj` and `proj` on a
  // case-sensitive file system must never share a journal or a history.
  std::string key =
      base::sha256Hex(pathFoldsCase(canonical) ? lowerPath(canonical) : canonical);
  // The key names the project's lock and journal, so a cut or empty one could make unrelated
  // projects share them.
  if (key.size() != 64) return base::fail("could not compute the project key");
  return key;
}

// The caller must hold the project lock; otherwise this could delete a temporary that another
// process is about to rename.
base::Status removeStaleTemporaries(const std::string& folder, std::string_view key) {
  platform::DirStream dir = VARNU_TRY(platform::DirStream::open(folder));
  const std::string prefix = std::string(key) + ".";
  // Names are gathered first and removed afterwards, because deleting entries during a directory
  // scan can disturb what the scan returns.
  std::vector<std::string> stale;
  for (;;) {
    std::optional<platform::DirEntry> entry = VARNU_TRY(dir.next());
    if (!entry) break;
    const std::string& name = entry->name;
    // Both tests are needed: the prefix keeps other projects' files out, and the marker spares
    // this project's own `KEY.json` and `KEY.lock`.
    if (name.starts_with(prefix) && name.find(kRecordTempMarker) != std::string::npos) {
      stale.push_back(name);
    }
  }
  for (const std::string& name : stale) {
    VARNU_CHECK(platform::removeIfPresent(folder + "/" + name));
  }
  return {};
}

base::Result<EditLock> lockEdits(const platform::RootDir& root) {
  std::string key = VARNU_TRY(projectKey(root));
  std::string folder = VARNU_TRY(transactionFolder());
  // Two outcomes are kept apart: an error from the attempt is passed on, while an empty result
  // means that another holder has the lock.
  auto lock = VARNU_TRY(platform::FileLock::tryLock(folder + "/" + key + ".lock"));
  if (!lock) return base::fail("another Varnu edit is writing to this project");
  // A record's temporary left by a process killed before its rename can hold
  // a whole batch's texts; with the lock held, none of this project's is live.
  VARNU_CHECK(removeStaleTemporaries(folder, key));
  // The lock moves into the result, so it lasts as long as the caller keeps the EditLock. A return
  // before this point releases it.
  return EditLock{folder + "/" + key + ".json", std::move(*lock)};
}

base::Result<std::string> newJournalID() { return base::randomHexID(); }

base::Status requireNoPendingEdit(const std::string& journalPath) {
  auto st = platform::linkStatus(journalPath);
  if (st) return base::fail(std::string(kPendingRecoveryMessage));
  // Only a definite "not found" lets the edit go on. After any other error a record might still
  // exist, so that error is returned.
  if (base::errorIs(st.error(), base::ErrorKind::kNotFound)) return {};
  return base::fail(std::move(st).error());
}

base::Error unreadableRecord(const std::string& path) {
  return base::Error("could not read edit records at " + path);
}

base::Result<std::string> readRecordBytes(const std::string& path, size_t limit) {
  platform::UniqueFd file = VARNU_TRY(platform::openFile(path, platform::OpenMode::kReadPlain));
  // The status is taken from the open descriptor, not the path, so the file checked is the file
  // read.
  auto st = platform::fileStatus(file.get());
  if (!st || st->type != platform::EntryType::kRegular ||
      static_cast<uint64_t>(st->size) > limit) {
    return base::fail(unreadableRecord(path));
  }
  // Asks for one byte over the limit, so a file that grew after the size check is refused instead
  // of being cut short.
  auto text = platform::readUpTo(file.get(), limit + 1);
  if (!text || text->size() > limit) return base::fail(unreadableRecord(path));
  return std::move(*text);
}

base::Result<editJournal> readJournal(const std::string& path) {
  editJournal j;
  VARNU_CHECK(readRecord(path, kJournalRecordLimit, j));
  // A record can decode well and still break the batch rules, so it is validated before a caller
  // acts on its paths.
  if (auto valid = j.validate(); !valid) {
    return base::fail(base::Error::withCause(
        "could not read edit records at " + path + ": " + valid.error().message(),
        valid.error()));
  }
  return j;
}

base::Status saveRecordBytes(const std::string& path, std::string_view bytes) {
  // The temporary carries the record's name, so the project key: only this
  // project's lock holder may sweep it.
  std::string name = path.substr(path.rfind('/') + 1);
  // For `KEY.json` the temporary is `KEY.json.pending-*`, which matches both tests in
  // removeStaleTemporaries. Changing this pattern means changing that sweep too.
  return platform::saveFileAtomically(
      path, bytes,
      {.tempPattern = name + std::string(kRecordTempMarker) + "*", .beforeStep = recordSaveStep});
}

// Keeps the order of the changes, which matters because stage names contain the index. The three
// creation link fields are left empty, a state validCreationLink accepts.
std::vector<journalFile> journalFiles(std::span<const Change> changes) {
  std::vector<journalFile> files;
  for (const Change& c : changes) {
    journalFile f;
    f.Path = c.Path();
    f.Before = c.Before.Content;
    f.After = c.After;
    f.Mode = c.Before.mode;
    f.Create = c.Create;
    f.Remove = c.Remove;
    f.Identity = c.Identity;
    f.Partner = c.Partner;
    files.push_back(std::move(f));
  }
  return files;
}

}  // namespace varnu::project
