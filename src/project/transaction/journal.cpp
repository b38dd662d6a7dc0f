// Journal records: codecs, validation, locations, the project lock, and the
// atomic reading and saving of records.
#include "project/transaction/journal.h"

#include <set>

#include "base/digest.h"
#include "base/quote.h"
#include "base/random.h"
#include "platform/atomic_save.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "platform/user_dirs.h"
#include "project/selection/paths.h"
#include "project/selection/project_files.h"
#include "project/selection/references.h"
#include "project/transaction/failpoint.h"

namespace varnu::project {

namespace {

constexpr size_t kMaxCreatedText = 24576;

bool batchID(std::string_view s) { return base::isHexDigits(s, 32); }

bool validNew(std::vector<std::string> paths) { return bool(ValidateNewPaths(paths)); }

bool validOperation(const journalFile& f, bool inUndo) {
  if (!f.Partner.empty()) {
    if (f.Create == f.Remove) return false;
    if (!validNew({f.Path, f.Partner})) return false;
    if (f.Create) return f.Before.empty();
    return !f.Identity.empty() && f.After.empty();
  }
  if (f.Create) {
    if (f.Remove || !f.Before.empty() || !validNew({f.Path})) return false;
    if (inUndo) return f.Identity.empty();
    return !f.After.empty() && f.After.size() <= kMaxCreatedText && f.Mode == 0600;
  }
  if (f.Remove) {
    if (!f.After.empty() || f.Identity.empty() || !validNew({f.Path})) return false;
    if (inUndo) return !f.Before.empty() && f.Before.size() <= kMaxCreatedText;
    return true;
  }
  if (!f.Identity.empty() || f.Before == f.After) return false;
  return inUndo || !f.After.empty();
}

bool validCreationLink(const journalFile& f, const std::string& id, bool inUndo) {
  if (f.PriorCreation.empty()) return f.PriorIdentity.empty() && f.WrittenIdentity.empty();
  if (!batchID(f.PriorCreation) || f.PriorCreation == id) return false;
  if (f.PriorIdentity.empty() || f.PriorIdentity.size() > kMaxIdentityLength) return false;
  if (f.WrittenIdentity.size() > kMaxIdentityLength) return false;
  if (f.Create) return inUndo && f.WrittenIdentity.empty();
  if (f.Remove) return !inUndo && f.PriorIdentity == f.Identity && f.WrittenIdentity.empty();
  return true;
}

bool validFile(const journalFile& f, const std::string& id, bool inUndo) {
  if (f.Mode < 0 || f.Mode > 0777) return false;
  if (f.Identity.size() > kMaxIdentityLength) return false;
  for (const std::string* text : {&f.Before, &f.After}) {
    if (text->size() > kRetainedFileLimit || !validContent(*text)) return false;
  }
  return validOperation(f, inUndo) && validCreationLink(f, id, inUndo);
}

base::Status syncFolderCounted(const std::string& path) {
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
      return stepBoundary("record-written");
    default:
      return {};
  }
}

}  // namespace

const base::RecordCodec<journalFile>& journalFile::jsonCodec() {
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

base::Status editJournal::validate() const {
  if (!batchID(ID) || (!UndoOf.empty() && (!batchID(UndoOf) || UndoOf == ID)) ||
      Files.empty() || Files.size() > kMaxBatchFiles) {
    return base::fail("invalid edit transaction");
  }
  const bool inUndo = !UndoOf.empty();
  std::set<std::string> seen;
  for (const journalFile& f : Files) {
    if (!ApprovedPath(f.Path) || !seen.insert(lowerPath(f.Path)).second ||
        !validFile(f, ID, inUndo)) {
      return base::fail("edit transaction contains an invalid file");
    }
  }
  for (const journalFile& f : Files) {
    if (f.Partner.empty()) continue;
    const journalFile* other = nullptr;
    for (const journalFile& g : Files) {
      if (lowerPath(g.Path) == lowerPath(f.Partner)) other = &g;
    }
    if (!other || other->Path != f.Partner || other->Partner != f.Path ||
        other->Create == f.Create || other->Mode != f.Mode) {
      return base::fail("edit transaction contains an incomplete move");
    }
  }
  return {};
}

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
  auto st = platform::statPath(folder);
  if (!st) {
    VARNU_CHECK(platform::makeDirs(folder, 0700));
    // The folder's own entry must last as long as the records in it.
    VARNU_CHECK(syncFolderCounted(varnu));
  } else if (!S_ISDIR(st->st_mode)) {
    return base::fail("mkdir " + base::quote(folder) + ": not a directory");
  }
  return folder;
}

base::Result<std::string> projectKey(const platform::RootDir& root) {
  std::string canonical = VARNU_TRY(CanonicalRoot(root));
  std::string key = base::sha256Hex(lowerPath(canonical));
  if (key.size() != 64) return base::fail("could not compute the project key");
  return key;
}

base::Result<EditLock> lockEdits(const platform::RootDir& root) {
  std::string key = VARNU_TRY(projectKey(root));
  std::string folder = VARNU_TRY(transactionFolder());
  auto lock = VARNU_TRY(platform::FileLock::tryLock(folder + "/" + key + ".lock"));
  if (!lock) return base::fail("another Varnu edit is writing to this project");
  return EditLock{folder + "/" + key + ".json", std::move(*lock)};
}

base::Result<std::string> newJournalID() { return base::randomHexID(); }

base::Status requireNoPendingEdit(const std::string& journalPath) {
  auto st = platform::lstatPath(journalPath);
  if (st) return base::fail(std::string(kPendingRecoveryMessage));
  if (base::errorIs(st.error(), base::ErrorKind::kNotFound)) return {};
  return base::Unexpected(std::move(st).error());
}

base::Error unreadableRecord(const std::string& path) {
  return base::Error("could not read edit records at " + path);
}

base::Result<std::string> readRecordBytes(const std::string& path, size_t limit) {
  platform::UniqueFd file = VARNU_TRY(platform::openFile(path, O_RDONLY | O_NOFOLLOW));
  auto st = platform::statFd(file.get());
  if (!st || !S_ISREG(st->st_mode) || static_cast<uint64_t>(st->st_size) > limit) {
    return base::Unexpected(unreadableRecord(path));
  }
  auto text = readUpTo(file.get(), limit + 1);
  if (!text || text->size() > limit) return base::Unexpected(unreadableRecord(path));
  return std::move(*text);
}

base::Result<editJournal> readJournal(const std::string& path) {
  editJournal j;
  VARNU_CHECK(readRecord(path, kJournalRecordLimit, j));
  if (auto valid = j.validate(); !valid) {
    return base::fail(base::Error::withCause(
        "could not read edit records at " + path + ": " + valid.error().message(),
        valid.error()));
  }
  return j;
}

base::Status saveRecordBytes(const std::string& path, std::string_view bytes) {
  return platform::saveFileAtomically(
      path, bytes, {.tempPattern = ".pending-*", .beforeStep = recordSaveStep});
}

base::Status removeIfPresent(const platform::RootDir& root, std::string_view path) {
  auto removed = root.remove(path);
  if (!removed && !base::errorIs(removed.error(), base::ErrorKind::kNotFound)) return removed;
  return {};
}

std::vector<journalFile> journalFiles(std::span<const Change> changes) {
  std::vector<journalFile> files;
  for (const Change& c : changes) {
    journalFile f;
    f.Path = c.Path();
    f.Before = c.before.Content;
    f.After = c.after;
    f.Mode = c.before.mode;
    f.Create = c.CreatesFile();
    f.Remove = c.remove;
    f.Identity = c.identity;
    f.Partner = c.partner;
    files.push_back(std::move(f));
  }
  return files;
}

}  // namespace varnu::project
