/*
 * Maps the editor protocol's records to and from JSON and builds the file lists that reviews show.
 * Each record has a codec that names its keys, built on the first call and shared by later ones.
 * The language lets only one thread build it, which matters because decisionFeed decodes on its
 * own thread. Decoding checks the shape of a line; whether its values make sense is left to the
 * actions.
 */
#include "cli/editor/editor_records.h"

#include "base/json.h"
#include "base/random.h"

namespace varnu::cli {

using base::kOmitEmpty;

// The first four keys are written even when empty, so a new file still carries a "before" with no
// text. The other three are left out when empty: a missing "remove" means false.
const base::RecordCodec<editorFile>& editorFile::jsonCodec() {
  static const auto codec = base::RecordCodec<editorFile>("editorFile")
                                .field("path", &editorFile::Path)
                                .field("before", &editorFile::Before)
                                .field("after", &editorFile::After)
                                .field("create", &editorFile::Create)
                                .field("remove", &editorFile::Remove, kOmitEmpty)
                                .field("movePartner", &editorFile::MovePartner, kOmitEmpty)
                                .field("selectionAfter", &editorFile::SelectionAfter, kOmitEmpty);
  return codec;
}

// One flat record serves all actions, and each reads its own part: git-review takes Patch,
// compact-workbench Draft, copy-session ProjectID. The quoted keys are what editors send, so
// renaming one breaks them, while renaming a member does not.
const base::RecordCodec<editorRequest>& editorRequest::jsonCodec() {
  using R = editorRequest;
  static const auto codec = base::RecordCodec<R>("editorRequest")
                                .field("action", &R::Action)
                                .field("server", &R::Server)
                                .field("token", &R::Token)
                                .field("model", &R::Model)
                                .field("prompt", &R::Prompt)
                                .field("files", &R::Files)
                                .field("readOnlyFiles", &R::ReadOnlyFiles)
                                .field("newFiles", &R::NewFiles)
                                .field("moveFiles", &R::MoveFiles)
                                .field("removeFiles", &R::RemoveFiles)
                                .field("instructions", &R::Instructions)
                                .field("history", &R::History)
                                .field("notes", &R::Notes)
                                .field("draft", &R::Draft)
                                .field("patch", &R::Patch)
                                .field("stream", &R::Stream)
                                .field("queueProgress", &R::QueueProgress)
                                .field("name", &R::Name)
                                .field("projectId", &R::ProjectID)
                                .field("testProfile", &R::TestProfile)
                                .field("gitFollowUp", &R::GitFollowUp);
  return codec;
}

const base::RecordCodec<editorDecision>& editorDecision::jsonCodec() {
  using D = editorDecision;
  static const auto codec = base::RecordCodec<D>("editorDecision")
                                .field("action", &D::Action)
                                .field("review", &D::Review)
                                .field("profile", &D::Profile)
                                .field("compare", &D::Compare)
                                .field("feedback", &D::Feedback)
                                .field("model", &D::Model)
                                .field("fromOriginal", &D::FromOriginal);
  return codec;
}

// Only "kind" is written unconditionally. An event with just .Kind = "discarded" encodes to that
// single key, and an answer with empty Text has no "text" key, so the editor must take a missing
// key as an empty value.
const base::RecordCodec<editorEvent>& editorEvent::jsonCodec() {
  using E = editorEvent;
  static const auto codec = base::RecordCodec<E>("editorEvent")
                                .field("kind", &E::Kind)
                                .field("review", &E::Review, kOmitEmpty)
                                .field("text", &E::Text, kOmitEmpty)
                                .field("models", &E::Models, kOmitEmpty)
                                .field("files", &E::Files, kOmitEmpty)
                                .field("result", &E::Result, kOmitEmpty)
                                .field("testEvidence", &E::TestEvidence, kOmitEmpty)
                                .field("history", &E::History, kOmitEmpty)
                                .field("sessions", &E::Sessions, kOmitEmpty)
                                .field("session", &E::Session, kOmitEmpty)
                                .field("project", &E::Project, kOmitEmpty)
                                .field("chat", &E::Chat, kOmitEmpty)
                                .field("context", &E::Context, kOmitEmpty)
                                .field("feedback", &E::Feedback, kOmitEmpty)
                                .field("model", &E::Model, kOmitEmpty)
                                .field("requiredProfile", &E::RequiredProfile, kOmitEmpty)
                                .field("undoBatches", &E::UndoBatches, kOmitEmpty)
                                .field("compacted", &E::Compacted, kOmitEmpty)
                                .field("gitReview", &E::GitReview, kOmitEmpty)
                                .field("reviewFinding", &E::ReviewFinding, kOmitEmpty);
  return codec;
}

namespace {

// One JSON object decoded into `out`; anything else is `refusal`.
template <class T>
base::Status decodeObject(std::string_view line, T& out, std::string_view refusal) {
  // A broken line, a valid non-object such as [] and an object whose fields do not decode end in
  // the same text. It does not quote the line, which for a request holds the token.
  auto value = base::parseJson(line);
  if (!value || !value->isObject()) return base::fail(std::string(refusal));
  if (!base::decodeJsonValue(*value, out)) return base::fail(std::string(refusal));
  return {};
}

}  // namespace

base::Result<editorRequest> decodeEditorRequest(std::string_view line) {
  editorRequest request;
  VARNU_CHECK(decodeObject(line, request, kExpectedRequest));
  return request;
}

// Callers treat a failure differently: the undo review returns an error, a feed reading until the
// end hands over an empty decision, and a feed of one line cancels the running work.
base::Result<editorDecision> decodeEditorDecision(std::string_view line) {
  editorDecision decision;
  VARNU_CHECK(decodeObject(line, decision, "expected an editor decision"));
  return decision;
}

std::string encodeEditorEvent(const editorEvent& event) {
  // JSON writes a line feed inside a string as an escape, so a Text of two lines stays on one
  // output line and the added "\n" marks the end of the event.
  return base::encodeJson(event, {.escapeHTML = true}) + "\n";
}

// The undo and test-evidence previews draw a new ID each time and compare it with the decision's
// Review, so a late answer to an earlier preview is refused.
base::Result<std::string> newReviewID() { return base::randomBase32ID(); }

std::vector<editorFile> editorFiles(const std::vector<project::Change>& changes) {
  std::vector<editorFile> files;
  files.reserve(changes.size());
  for (const project::Change& c : changes) {
    // The braces fill editorFile by position, so this order must follow its member declarations:
    // Create and Remove swapped would still compile and mislead the editor.
    files.push_back({c.Path(), c.Before.Content, c.After, c.Create, c.Remove, c.Partner,
                     c.Selection});
  }
  return files;
}

std::vector<editorFile> editorFiles(const std::vector<project::UndoChange>& changes) {
  std::vector<editorFile> files;
  files.reserve(changes.size());
  for (const project::UndoChange& c : changes) {
    // No selection is passed for an undo; the empty last value makes the codec leave out
    // "selectionAfter".
    files.push_back({c.Path, c.Before, c.After, c.Create, c.Remove, c.Partner, {}});
  }
  return files;
}

}  // namespace varnu::cli
