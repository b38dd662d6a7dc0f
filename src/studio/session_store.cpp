/*
 * Keeps each session as one JSON file in a folder derived from the server origin and the project
 * root. Save checks and normalizes its input, then replaces the file atomically. Load and List
 * both go through read, which bounds the file and hands its bytes to decodeSessionFile, where the
 * rules of Save are enforced again. sessionName and sessionFileName turn a name into its file, so
 * saving, loading and deleting agree on it. The only shared state is the folder, which other
 * processes may use at the same time.
 */
#include "studio/session_store.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "base/digest.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "os/local_time.h"
#include "platform/atomic_save.h"
#include "platform/dir_stream.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "platform/stale_temps.h"
#include "platform/user_dirs.h"
#include "project/selection/paths.h"
#include "project/selection/project_files.h"
#include "wire/review_text.h"
#include "wire/workbench_history.h"

namespace varnu::studio {

namespace {

constexpr int64_t kSessionVersion = 1;
// A save's temporary in the store folder. A save killed before its rename
// leaves one holding the whole transcript; the next save or listing removes it.
constexpr std::string_view kSessionTempPattern = ".session-*";
constexpr std::string_view kInvalidSession = "saved session is invalid";

// The file's one object: the saved session's members, then the version.
struct sessionRecord {
  SavedSession Session;
  int64_t Version = 0;  // absent in a file: not a version that reads
  static const base::RecordCodec<sessionRecord>& jsonCodec() {
    static const auto codec = base::RecordCodec<sessionRecord>("sessionRecord")
                                  .embed(&sessionRecord::Session)
                                  .field("version", &sessionRecord::Version);
    return codec;
  }
};

// The name reaches the path only as a hash, so separators or dots in it cannot lead out of the
// folder. Callers pass a trimmed name, because " a" and "a" hash differently.
std::string sessionPath(const SessionStore& store, std::string_view name) {
  return store.dir + "/" + sessionFileName(name);
}

base::Unexpected invalidSession() { return base::fail(std::string(kInvalidSession)); }

base::Unexpected noSession(std::string_view name) {
  return base::fail("no saved session named " + base::quote(name) + " for this project");
}

// The invariants of a stored record other than its notes and name.
bool validRecord(const sessionRecord& r) {
  const SavedSession& s = r.Session;
  // A missing version or time decodes as 0 and fails here. Skipped must be 0 because only Load
  // counts it, and notes without history are enough, as in Save.
  return r.Version == kSessionVersion && s.Info.UpdatedMs >= 1 && s.Skipped == 0 &&
         (!s.History.empty() || !s.Notes.empty()) && wire::ValidateWorkbenchHistory(s.History) &&
         s.Paths.size() <= kMaxSessionPaths;
}

// The wall clock is used because the value is stored and compared across runs and processes.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

const base::RecordCodec<SessionInfo>& SessionInfo::jsonCodec() {
  static const auto codec = base::RecordCodec<SessionInfo>("SessionInfo")
                                .field("name", &SessionInfo::Name)
                                .field("updatedMs", &SessionInfo::UpdatedMs);
  return codec;
}

const base::RecordCodec<SavedSession>& SavedSession::jsonCodec() {
  static const auto codec = base::RecordCodec<SavedSession>("SavedSession")
                                .embed(&SavedSession::Info)
                                .field("history", &SavedSession::History)
                                .field("notes", &SavedSession::Notes, base::kOmitEmpty)
                                .field("paths", &SavedSession::Paths)
                                .field("skipped", &SavedSession::Skipped, base::kOmitEmpty);
  return codec;
}

base::Result<SessionStore> OpenSessionStore(const platform::RootDir& root,
                                            std::string_view origin) {
  std::string config = VARNU_TRY(platform::userConfigDir());
  std::string canonical = VARNU_TRY(project::CanonicalRoot(root));
  std::string keyed(origin);
  // The zero byte marks where the origin ends: without it "ab" + "c" and "a" + "bc" would share
  // one folder.
  keyed += '\0';
  keyed += canonical;
  // The store keeps the address of root, so the RootDir must outlive it.
  return SessionStore{&root, config + "/VarnuAI/workbench/" + base::sha256Hex(keyed)};
}

base::Result<std::string> sessionName(std::string_view name) {
  std::string_view trimmed = base::trimSpace(name);
  const bool plain = wire::validReviewText(trimmed) &&
                     trimmed.find_first_of("\t\n") == std::string_view::npos;
  // The limit counts code points, not bytes: 80 letters "é" take 160 bytes of UTF-8 and still
  // pass.
  if (trimmed.empty() || !plain || base::codePointCount(trimmed) > kMaxSessionNameRunes) {
    return base::fail("enter a session name between 1 and 80 characters");
  }
  return std::string(trimmed);
}

std::string sessionFileName(std::string_view name) {
  // Lower-casing comes before hashing, so "Refactor" and "refactor" share one file.
  return base::sha256Hex(project::lowerPath(name)) + ".json";
}

// Every check of the input runs before the disk is touched, so a refused save leaves an older one
// of that name as it was.
base::Result<SessionInfo> Save(const SessionStore& store, std::string_view name,
                               const std::vector<wire::Message>& history,
                               const std::vector<std::string>& paths, std::string_view notes) {
  sessionRecord record;
  record.Version = kSessionVersion;
  SavedSession& s = record.Session;
  s.Info.Name = VARNU_TRY(sessionName(name));
  // The normalized notes are what gets stored, because decodeSessionFile refuses notes that
  // normalizing would still change.
  s.Notes = VARNU_TRY(wire::NormalizeWorkbenchNotes(notes));
  if (history.empty() && s.Notes.empty()) {
    return base::fail("add notes or complete an exchange before saving a session");
  }
  VARNU_CHECK(wire::ValidateWorkbenchHistory(history));
  // Only the form of each path is checked here; whether it still reads is decided by Load.
  const bool approved = std::all_of(paths.begin(), paths.end(), [](const std::string& p) {
    return project::ApprovedPath(project::SelectionPath(p));
  });
  if (paths.size() > kMaxSessionPaths || !approved) {
    return base::fail("the session contains an invalid source selection");
  }
  s.Info.UpdatedMs = nowMs();
  s.History = history;
  s.Paths = paths;
  std::string json = base::encodeJson(record);
  // This is the limit the reader applies, so a save too large to load is never written. Exactly
  // 393216 bytes still pass.
  if (json.size() > kMaxSessionBytes) return base::fail("the session is too large to save");
  VARNU_CHECK(platform::makeDirs(store.dir, 0700));
  VARNU_CHECK(platform::sweepStaleTemporaries(store.dir, kSessionTempPattern));
  // Saves of other processes run at the same time: each holds its temporary
  // locked, so that their sweeps leave it alone.
  VARNU_CHECK(platform::saveFileAtomically(sessionPath(store, s.Info.Name), json,
                                           {.tempPattern = kSessionTempPattern,
                                            .lockTemp = true}));
  return s.Info;
}

base::Result<SavedSession> read(const SessionStore& store, const std::string& fileName) {
  const std::string path = store.dir + "/" + fileName;
  platform::FileStatus info = VARNU_TRY(platform::linkStatus(path));
  // Checked before opening, so a folder or other special entry is refused without being opened or
  // read.
  if (info.type != platform::EntryType::kRegular ||
      static_cast<uint64_t>(info.size) > kMaxSessionBytes) {
    return invalidSession();
  }
  platform::UniqueFd file = VARNU_TRY(platform::openFile(path, platform::OpenMode::kReadPlain));
  // One byte more than the limit is asked for: a file that grew since the status check then
  // arrives oversized and is refused, not cut to a prefix.
  std::string bytes = VARNU_TRY(platform::readUpTo(file.get(), kMaxSessionBytes + 1));
  return decodeSessionFile(bytes, fileName);
}

base::Result<SavedSession> decodeSessionFile(std::string_view bytes, std::string_view fileName) {
  sessionRecord record;
  if (bytes.size() > kMaxSessionBytes ||
      !base::decodeJson(bytes, record, {.refuseUnknownKeys = true}) || !validRecord(record)) {
    return invalidSession();
  }
  SavedSession& s = record.Session;
  auto notes = wire::NormalizeWorkbenchNotes(s.Notes);
  // Normalizing must be a no-op on stored notes; a difference means that Save did not write them.
  if (!notes || *notes != s.Notes) return base::fail("saved workbench notes are invalid");
  auto name = sessionName(s.Info.Name);
  // The stored name must already be trimmed and must hash to this file's name, so a save copied to
  // another file name is refused.
  if (!name || *name != s.Info.Name || sessionFileName(*name) != fileName) {
    return invalidSession();
  }
  // s is a reference, so a plain return would copy the whole history.
  return std::move(s);
}

base::Result<SavedSession> Load(const SessionStore& store, std::string_view name) {
  std::string trimmed = VARNU_TRY(sessionName(name));
  auto loaded = read(store, sessionFileName(trimmed));
  if (!loaded) {
    // Only a missing file becomes the message with the name; other errors pass through, including
    // that of an invalid save, which List would leave out.
    if (base::errorIs(loaded.error(), base::ErrorKind::kNotFound)) return noSession(trimmed);
    return base::fail(std::move(loaded).error());
  }
  SavedSession s = std::move(*loaded);
  std::vector<std::string> kept;
  for (std::string& path : s.Paths) {
    const std::string file = project::SelectionPath(path);
    // Compares with kept paths only, so an entry that failed to read does not block a later one
    // for the same file. With a.txt, b.txt, a.txt all readable, two are kept and Skipped is 1.
    const bool repeated = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
      return project::SamePath(project::SelectionPath(k), file);
    });
    if (repeated || !project::ReadSelection(*store.root, path)) {
      ++s.Skipped;
      continue;
    }
    kept.push_back(std::move(path));
  }
  s.Paths = std::move(kept);
  return s;
}

base::Result<std::vector<SessionInfo>> List(const SessionStore& store) {
  std::vector<SessionInfo> out;
  VARNU_CHECK(platform::sweepStaleTemporaries(store.dir, kSessionTempPattern));
  auto dir = platform::DirStream::open(store.dir);
  if (!dir) {
    // OpenSessionStore creates no folder, so a missing one means that nothing has been saved yet.
    if (base::errorIs(dir.error(), base::ErrorKind::kNotFound)) return out;
    return base::fail(std::move(dir).error());
  }
  // An error while reading the folder ends the listing with that error, not with a partial list.
  while (auto entry = VARNU_TRY(dir->next())) {
    if (entry->type != platform::EntryType::kRegular || !entry->name.ends_with(".json")) continue;
    // A file that does not read as a valid save is left out, not reported.
    if (auto s = read(store, entry->name)) out.push_back(s->Info);
  }
  // Folder order is arbitrary; the name as second key makes the result repeatable when times are
  // equal.
  std::sort(out.begin(), out.end(), [](const SessionInfo& a, const SessionInfo& b) {
    if (a.UpdatedMs != b.UpdatedMs) return a.UpdatedMs > b.UpdatedMs;
    return a.Name < b.Name;
  });
  return out;
}

base::Status Delete(const SessionStore& store, std::string_view name) {
  std::string trimmed = VARNU_TRY(sessionName(name));
  // The file is removed without being read, so a save that no longer decodes can still be deleted
  // by its name.
  base::Status removed = platform::removeFile(sessionPath(store, trimmed));
  if (!removed && base::errorIs(removed.error(), base::ErrorKind::kNotFound)) {
    return noSession(trimmed);
  }
  return removed;
}

std::string savedTime(int64_t ms, const char* format, bool utc) {
  // The division drops the milliseconds: 1700000000999 becomes 1700000000.
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts = utc ? os::utcCalendarTime(seconds) : os::localCalendarTime(seconds);
  char text[64];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

}  // namespace varnu::studio
