// Saved workbench sessions: a conversation's history, pinned notes and
// selected paths kept under a name on this device, private to one project
// folder and one Studio server.
//
//   SessionStore store = VARNU_TRY(OpenSessionStore(root, connection.Origin));
//   VARNU_CHECK(Save(store, "refactor", history, paths, notes));
//   SavedSession s = VARNU_TRY(Load(store, "Refactor"));   // names ignore case
//
// The files live in a user-writable folder and their history goes back to the
// model, so every file is read strictly: one JSON object, no unknown member,
// every invariant of a save.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_codec.h"
#include "platform/root_dir.h"
#include "wire/records.h"

namespace varnu::studio {

inline constexpr size_t kMaxSessionBytes = 393216;
inline constexpr size_t kMaxSessionNameRunes = 80;
inline constexpr size_t kMaxSessionPaths = 8;

struct SessionInfo {
  std::string Name;
  int64_t UpdatedMs = 0;
  static const base::RecordCodec<SessionInfo>& jsonCodec();
  bool operator==(const SessionInfo&) const = default;
};

struct SavedSession {
  SessionInfo Info;  // embedded: name, updatedMs
  std::vector<wire::Message> History;
  std::string Notes;
  std::vector<std::string> Paths;
  int64_t Skipped = 0;  // set on load only: the paths that could not be kept
  static const base::RecordCodec<SavedSession>& jsonCodec();
  bool operator==(const SavedSession&) const = default;
};

// The project root and the folder of its saves.
struct SessionStore {
  const platform::RootDir* root = nullptr;
  std::string dir;
};

// Derives the store folder from the server origin and the project's
// canonical root; creates nothing.
base::Result<SessionStore> OpenSessionStore(const platform::RootDir& root,
                                            std::string_view origin);

// The name trimmed, refused unless 1 to 80 code points of plain text.
base::Result<std::string> sessionName(std::string_view name);

// Saves atomically (replacing an older save of the same name in any case).
base::Result<SessionInfo> Save(const SessionStore& store, std::string_view name,
                               const std::vector<wire::Message>& history,
                               const std::vector<std::string>& paths, std::string_view notes);

// Loads a save, keeping only the paths that still read as selections (one
// per file) and counting the others in Skipped.
base::Result<SavedSession> Load(const SessionStore& store, std::string_view name);

// A save's time (UpdatedMs) as `format` of strftime writes it, in local
// time or in UTC.
std::string savedTime(int64_t ms, const char* format, bool utc = false);

// The readable saves, newest first; equal times by name.
base::Result<std::vector<SessionInfo>> List(const SessionStore& store);

base::Status Delete(const SessionStore& store, std::string_view name);

// The strict reader of one file of the store.
base::Result<SavedSession> read(const SessionStore& store, const std::string& fileName);

// The checks of `read` on the bytes of a file named `fileName`.
base::Result<SavedSession> decodeSessionFile(std::string_view bytes, std::string_view fileName);

// The file name of a session name: the SHA-256 of the lower-cased name and ".json".
std::string sessionFileName(std::string_view name);

}  // namespace varnu::studio
