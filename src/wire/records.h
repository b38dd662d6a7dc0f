// The records exchanged with Studio and their JSON forms.
//
// Field names follow the wire contract; every record has a codec, so
// encodeJson/decodeJson (base/json_codec.h) work on all of them. Records the
// program sends are written compact; records read from the server match keys
// without regard to case and ignore unknown keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.h"

namespace varnu::wire {

using base::RecordCodec;

// One turn of a conversation. Any role but "user" counts as the assistant's.
struct Message {
  std::string Role;
  std::string Content;
  static const RecordCodec<Message>& jsonCodec();
  bool operator==(const Message&) const = default;
};

// One selected file or line range.
struct Source {
  std::string Path;
  std::string Content;
  int64_t StartLine = 0;
  int64_t EndLine = 0;
  bool HasRange() const { return StartLine != 0 || EndLine != 0; }
  static const RecordCodec<Source>& jsonCodec();
  bool operator==(const Source&) const = default;
};

// One inference route as listed by /api/models.
struct Model {
  std::string ID;
  std::string Name;
  std::string Location;
  int64_t ContextMax = 0;
  static const RecordCodec<Model>& jsonCodec();
};

// A local test result attached to a question.
struct TestEvidence {
  std::string Profile;
  int64_t ExitCode = 0;
  std::string Output;
  static const RecordCodec<TestEvidence>& jsonCodec();
};

// The body of /api/complete.
struct Request {
  std::string Prompt;
  std::string Model;
  std::string Mode;
  std::string Context;  // the compact JSON of a list of Source records
  std::vector<std::string> NewFiles;
  std::vector<Message> History;
  std::string WorkbenchNotes;
  std::vector<Source> RepositoryGuidance;
  std::optional<wire::TestEvidence> TestEvidence;
  std::string ReviewFinding;
  std::vector<Source> ReadOnlyReferences;
  static const RecordCodec<Request>& jsonCodec();
};

// One server-sent event's data.
struct Event {
  std::string Delta;
  std::string Error;
  bool Done = false;
  std::string ID;
  std::string Phase;
  static const RecordCodec<Event>& jsonCodec();
};

// The body of /api/sync/turn.
struct Turn {
  wire::Request Request;  // embedded
  std::string ID;
  std::string ProjectID;
  std::vector<Source> Files;
  std::vector<std::string> ProjectFiles;
  static const RecordCodec<Turn>& jsonCodec();
};

struct Project {
  std::string ID;
  std::string Name;
  bool HasInstructions = false;
  static const RecordCodec<Project>& jsonCodec();
};

struct ProjectInstructions {
  std::string Instructions;
  static const RecordCodec<ProjectInstructions>& jsonCodec();
};

struct FileRef {
  std::string Path;
  int64_t Size = 0;
  std::string URL;
  std::string Title;
  static const RecordCodec<FileRef>& jsonCodec();
};

struct ProjectFile {
  std::string ID;
  wire::FileRef FileRef;  // embedded
  static const RecordCodec<ProjectFile>& jsonCodec();
};

struct Chat {
  std::string ID;
  std::string Title;
  int64_t Touched = 0;
  std::string Mode;
  std::string ProjectID;
  static const RecordCodec<Chat>& jsonCodec();
};

struct ChatDetail {
  wire::Chat Chat;  // embedded
  std::vector<Message> Messages;
  std::vector<FileRef> Files;
  static const RecordCodec<ChatDetail>& jsonCodec();
};

struct SavedMessage {
  std::string ID;
  wire::Message Message;  // embedded
  static const RecordCodec<SavedMessage>& jsonCodec();
};

struct BranchOrigin {
  std::string ChatID;
  std::string MessageID;
  std::string Title;
  static const RecordCodec<BranchOrigin>& jsonCodec();
};

// One page of a conversation's messages.
struct TranscriptPage {
  wire::Chat Chat;  // embedded
  std::vector<SavedMessage> Messages;
  std::vector<FileRef> Files;
  std::string Older;
  std::string Newer;
  std::optional<BranchOrigin> Origin;
  std::string RetryModel;
  bool RevisedPrompt = false;
  static const RecordCodec<TranscriptPage>& jsonCodec();
};

struct ConversationSearch {
  std::string Query;
  std::string ProjectID;
  std::string Cursor;
  static const RecordCodec<ConversationSearch>& jsonCodec();
};

struct ConversationMatch {
  wire::Chat Chat;  // embedded
  std::string Excerpt;
  std::string MessageID;
  static const RecordCodec<ConversationMatch>& jsonCodec();
};

struct ConversationSearchPage {
  std::vector<ConversationMatch> Matches;
  std::string Next;
  static const RecordCodec<ConversationSearchPage>& jsonCodec();
};

struct BranchRequest {
  std::string MessageID;
  std::string ActionID;
  std::string Title;
  static const RecordCodec<BranchRequest>& jsonCodec();
};

// An absent prompt retries the saved question; a present one, even empty, replaces it.
struct RetryRequest {
  std::string MessageID;
  std::string ActionID;
  std::string Model;
  std::optional<std::string> Prompt;
  static const RecordCodec<RetryRequest>& jsonCodec();
};

// The body of a POST to /api/sync/chats.
struct WorkbenchCopy {
  std::string Title;
  std::vector<Message> Messages;
  static const RecordCodec<WorkbenchCopy>& jsonCodec();
};

}  // namespace varnu::wire
