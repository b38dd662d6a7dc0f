// Journal records: codecs, validation, locations, the project lock, and the
// atomic reading and saving of records.
#include "project/transaction/journal.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "base/quote.h"
#include "base/random.h"
#include "base/writer.h"
#include "platform/files.h"
#include "platform/user_dirs.h"
#include "project/selection/paths.h"
#include "project/selection/project_files.h"
#include "project/selection/references.h"
#include "project/transaction/failpoint.h"

namespace varnu::project {

namespace {

constexpr size_t kMaxCreatedText = 24576;

bool hexDigits(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s) {
    bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

bool batchID(std::string_view s) { return hexDigits(s, 32); }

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

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  return base::hexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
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
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    VARNU_CHECK(platform::makeDirs(folder, 0700));
    // The folder's own entry must last as long as the records in it.
    VARNU_CHECK(syncFolderCounted(varnu));
  } else if (!S_ISDIR(st.st_mode)) {
    return base::fail("mkdir " + base::quote(folder) + ": not a directory");
  }
  return folder;
}

base::Result<std::string> projectKey(const platform::RootDir& root) {
  std::string canonical = VARNU_TRY(CanonicalRoot(root));
  std::string key = sha256Hex(lowerPath(canonical));
  if (key.size() != 64) return base::fail("could not compute the project key");
  return key;
}

base::Result<EditLock> lockEdits(const platform::RootDir& root) {
  std::string key = VARNU_TRY(projectKey(root));
  std::string folder = VARNU_TRY(transactionFolder());
  std::string lockPath = folder + "/" + key + ".lock";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::fail(base::errnoError("open " + base::quote(lockPath), errno));
  platform::UniqueFd file(fd);
  int rc;
  do {
    rc = ::flock(file.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return base::fail("another Varnu edit is writing to this project");
    return base::fail(base::errnoError("lock " + base::quote(lockPath), errno));
  }
  return EditLock{folder + "/" + key + ".json", std::move(file)};
}

base::Result<std::string> newJournalID() { return base::randomHexID(); }

base::Status requireNoPendingEdit(const std::string& journalPath) {
  struct stat st {};
  if (::lstat(journalPath.c_str(), &st) == 0) return base::fail(std::string(kPendingRecoveryMessage));
  if (errno == ENOENT) return {};
  return base::fail(base::errnoError("stat " + base::quote(journalPath), errno));
}

base::Error unreadableRecord(const std::string& path) {
  return base::Error("could not read edit records at " + path);
}

base::Result<std::string> readRecordBytes(const std::string& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::fail(base::errnoError("open " + base::quote(path), errno));
  platform::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > limit) {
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
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  platform::TempFile tmp = VARNU_TRY(platform::createTempFile(folder, ".pending-*"));
  std::vector<base::Error> errors;
  if (auto w = base::writeAll(tmp.fd(), bytes); !w) errors.push_back(w.error());
  countFsync();
  if (auto s = tmp.sync(); !s) errors.push_back(s.error());
  if (auto c = tmp.close(); !c) errors.push_back(c.error());
  if (!errors.empty()) return base::fail(base::Error::join(std::move(errors)));
  VARNU_CHECK(stepBoundary("record-written"));
  VARNU_CHECK(platform::renameFile(tmp.path(), path));
  tmp.release();
  return syncFolderCounted(folder);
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
