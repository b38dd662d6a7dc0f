// The records of the editor protocol: the request line, the decision lines
// and the events, with their JSON forms, and the review identifiers.
//
//   editorRequest req = VARNU_TRY(decodeEditorRequest(firstLine));
//   std::string line = encodeEditorEvent({.Kind = "answer", .Text = answer});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_codec.h"
#include "project/git/review.h"
#include "project/proposal/change.h"
#include "project/search/context_ranking.h"
#include "project/transaction/undo_history.h"
#include "project/verify/verification.h"
#include "studio/compaction.h"
#include "studio/session_store.h"
#include "wire/records.h"

namespace varnu::cli {

// One file of a review: the whole texts before and after.
struct editorFile {
  std::string Path;
  std::string Before;
  std::string After;
  bool Create = false;
  bool Remove = false;
  std::string MovePartner;
  std::string SelectionAfter;
  static const base::RecordCodec<editorFile>& jsonCodec();
  bool operator==(const editorFile&) const = default;
};

// The one request of a process.
struct editorRequest {
  std::string Action;
  std::string Server;
  std::string Token;
  std::string Model;
  std::string Prompt;
  std::vector<std::string> Files;
  std::vector<std::string> ReadOnlyFiles;
  std::vector<std::string> NewFiles;
  std::vector<std::string> MoveFiles;
  std::vector<std::string> RemoveFiles;
  bool Instructions = false;
  std::vector<wire::Message> History;
  std::string Notes;
  std::string Draft;
  std::string Patch;
  bool Stream = false;
  bool QueueProgress = false;
  std::string Name;
  std::string ProjectID;
  std::string TestProfile;
  std::optional<project::GitReviewFollowUp> GitFollowUp;
  static const base::RecordCodec<editorRequest>& jsonCodec();
};

// A decision line during a review.
struct editorDecision {
  std::string Action;
  std::string Review;
  std::string Profile;
  bool Compare = false;
  std::string Feedback;
  std::string Model;          // the revision route
  bool FromOriginal = false;  // revise from the original files
  static const base::RecordCodec<editorDecision>& jsonCodec();
};

// One output line. Every member but the kind is left out when empty.
struct editorEvent {
  std::string Kind;
  std::string Review;
  std::string Text;
  std::vector<wire::Model> Models;
  std::vector<editorFile> Files;
  std::optional<project::Verification> Result;
  std::optional<wire::TestEvidence> TestEvidence;
  std::vector<wire::Message> History;
  std::vector<studio::SessionInfo> Sessions;
  std::optional<studio::SavedSession> Session;
  std::optional<wire::Project> Project;
  std::optional<wire::Chat> Chat;
  std::optional<project::ContextResult> Context;
  std::string Feedback;
  std::string Model;
  std::string RequiredProfile;
  int64_t UndoBatches = 0;
  std::optional<studio::CompactedWorkbench> Compacted;
  std::optional<project::GitReview> GitReview;
  std::string ReviewFinding;
  static const base::RecordCodec<editorEvent>& jsonCodec();
};

inline constexpr std::string_view kExpectedRequest = "expected an editor request";

// The first line as a request: one JSON object whose members fit the record
// (names matched without regard to case, unknown members ignored).
base::Result<editorRequest> decodeEditorRequest(std::string_view line);

// A later line as a decision, by the same rules.
base::Result<editorDecision> decodeEditorDecision(std::string_view line);

// The event as one compact line with its line feed; < > & and U+2028/U+2029
// inside strings are escaped.
std::string encodeEditorEvent(const editorEvent& event);

// A new review identifier: 26 upper-case base32 characters of 128 secure
// random bits.
base::Result<std::string> newReviewID();

// The review files of a plan's workspace changes.
std::vector<editorFile> editorFiles(const std::vector<project::Change>& changes);

// The review files of an undo preview.
std::vector<editorFile> editorFiles(const std::vector<project::UndoChange>& changes);

}  // namespace varnu::cli
