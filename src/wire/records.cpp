/*
 * Maps the records exchanged with Studio to JSON by pairing each key with a member. Each codec is
 * a local static, built on the first call and then shared, so the returned reference stays valid.
 * Embedding puts another record's keys into the same object, which is how the larger records
 * extend the smaller ones. A member marked kOmitEmpty writes no key when empty, so a reader must
 * take a missing key as empty. The key strings are the contract with the other side: members can
 * be renamed freely, keys cannot.
 */
#include "wire/records.h"

namespace varnu::wire {

using base::kOmitEmpty;

// Also the form of the history in saved session files, whose reader refuses unknown keys, so
// renaming a key here makes existing saves unreadable. The summary batches count these bytes as
// well: a user message "hi" encodes as {"role":"user","content":"hi"}, 30 bytes for two of text.
const RecordCodec<Message>& Message::jsonCodec() {
  static const auto codec = RecordCodec<Message>("Message")
                                .field("role", &Message::Role)
                                .field("content", &Message::Content);
  return codec;
}

// A source without a line range carries only its path and content, as both line members are left
// out when empty.
const RecordCodec<Source>& Source::jsonCodec() {
  static const auto codec = RecordCodec<Source>("Source")
                                .field("path", &Source::Path)
                                .field("content", &Source::Content)
                                .field("startLine", &Source::StartLine, kOmitEmpty)
                                .field("endLine", &Source::EndLine, kOmitEmpty);
  return codec;
}

// DraftWorkbenchNotes finds its route by id and sizes the summary batches from contextMax, so a
// wrong value there changes how the transcript is cut.
const RecordCodec<Model>& Model::jsonCodec() {
  static const auto codec = RecordCodec<Model>("Model")
                                .field("id", &Model::ID)
                                .field("name", &Model::Name)
                                .field("location", &Model::Location)
                                .field("contextMax", &Model::ContextMax);
  return codec;
}

// The exit code is written even when it is 0, so success does not look like a missing result.
const RecordCodec<TestEvidence>& TestEvidence::jsonCodec() {
  static const auto codec = RecordCodec<TestEvidence>("TestEvidence")
                                .field("profile", &TestEvidence::Profile)
                                .field("exitCode", &TestEvidence::ExitCode)
                                .field("output", &TestEvidence::Output);
  return codec;
}

// The first three keys are written even when empty. The request that draftSummaryBatch fills in
// has no prompt and so encodes "prompt":"", while its notes leave no key when there are none yet.
const RecordCodec<Request>& Request::jsonCodec() {
  static const auto codec =
      RecordCodec<Request>("Request")
          .field("prompt", &Request::Prompt)
          .field("model", &Request::Model)
          .field("mode", &Request::Mode)
          .field("context", &Request::Context, kOmitEmpty)
          .field("newFiles", &Request::NewFiles, kOmitEmpty)
          .field("history", &Request::History, kOmitEmpty)
          .field("workbenchNotes", &Request::WorkbenchNotes, kOmitEmpty)
          .field("repositoryGuidance", &Request::RepositoryGuidance, kOmitEmpty)
          .field("testEvidence", &Request::TestEvidence, kOmitEmpty)
          .field("reviewFinding", &Request::ReviewFinding, kOmitEmpty)
          .field("readOnlyReferences", &Request::ReadOnlyReferences, kOmitEmpty);
  return codec;
}

// One record serves every kind of stream event, so each key is optional. ReadTurnWithProgress
// looks at error first, then delta, phase and done: {"delta":".","done":true,"id":"c1"} delivers
// "." and then ends the turn with c1.
const RecordCodec<Event>& Event::jsonCodec() {
  static const auto codec = RecordCodec<Event>("Event")
                                .field("delta", &Event::Delta, kOmitEmpty)
                                .field("error", &Event::Error, kOmitEmpty)
                                .field("done", &Event::Done, kOmitEmpty)
                                .field("id", &Event::ID, kOmitEmpty)
                                .field("phase", &Event::Phase, kOmitEmpty);
  return codec;
}

// The keys of Request lie beside the ones added here, so Request must not gain a key called id,
// projectId, files or projectFiles.
const RecordCodec<Turn>& Turn::jsonCodec() {
  static const auto codec = RecordCodec<Turn>("Turn")
                                .embed(&Turn::Request)
                                .field("id", &Turn::ID, kOmitEmpty)
                                .field("projectId", &Turn::ProjectID, kOmitEmpty)
                                .field("files", &Turn::Files, kOmitEmpty)
                                .field("projectFiles", &Turn::ProjectFiles, kOmitEmpty);
  return codec;
}

// CopyToPairedProject compares this id with the projectId of the returned Chat, so both must carry
// the same identifier.
const RecordCodec<Project>& Project::jsonCodec() {
  static const auto codec =
      RecordCodec<Project>("Project")
          .field("id", &Project::ID)
          .field("name", &Project::Name)
          .field("hasInstructions", &Project::HasInstructions, kOmitEmpty);
  return codec;
}

// The text is wrapped in an object and its key is written even when empty, which keeps empty
// instructions distinct from absent ones.
const RecordCodec<ProjectInstructions>& ProjectInstructions::jsonCodec() {
  static const auto codec = RecordCodec<ProjectInstructions>("ProjectInstructions")
                                .field("instructions", &ProjectInstructions::Instructions);
  return codec;
}

// The size is written even when 0, so an empty file still states its length.
const RecordCodec<FileRef>& FileRef::jsonCodec() {
  static const auto codec = RecordCodec<FileRef>("FileRef")
                                .field("path", &FileRef::Path)
                                .field("size", &FileRef::Size)
                                .field("url", &FileRef::URL, kOmitEmpty)
                                .field("title", &FileRef::Title, kOmitEmpty);
  return codec;
}

// Flat on the wire: the id stands next to path and size, not around a nested object, so FileRef
// must not gain an id of its own.
const RecordCodec<ProjectFile>& ProjectFile::jsonCodec() {
  static const auto codec = RecordCodec<ProjectFile>("ProjectFile")
                                .field("id", &ProjectFile::ID)
                                .embed(&ProjectFile::FileRef);
  return codec;
}

// Embedded by ChatDetail, TranscriptPage and ConversationMatch, so a key added here appears in all
// three and must not clash with theirs. No key is optional: a chat without a project still writes
// projectId.
const RecordCodec<Chat>& Chat::jsonCodec() {
  static const auto codec = RecordCodec<Chat>("Chat")
                                .field("id", &Chat::ID)
                                .field("title", &Chat::Title)
                                .field("touched", &Chat::Touched)
                                .field("mode", &Chat::Mode)
                                .field("projectId", &Chat::ProjectID);
  return codec;
}

const RecordCodec<ChatDetail>& ChatDetail::jsonCodec() {
  static const auto codec = RecordCodec<ChatDetail>("ChatDetail")
                                .embed(&ChatDetail::Chat)
                                .field("messages", &ChatDetail::Messages)
                                .field("files", &ChatDetail::Files);
  return codec;
}

// Extends Message by an id in the same object, so a change to the keys of Message reaches this
// record too.
const RecordCodec<SavedMessage>& SavedMessage::jsonCodec() {
  static const auto codec = RecordCodec<SavedMessage>("SavedMessage")
                                .field("id", &SavedMessage::ID)
                                .embed(&SavedMessage::Message);
  return codec;
}

const RecordCodec<BranchOrigin>& BranchOrigin::jsonCodec() {
  static const auto codec = RecordCodec<BranchOrigin>("BranchOrigin")
                                .field("chatId", &BranchOrigin::ChatID)
                                .field("messageId", &BranchOrigin::MessageID)
                                .field("title", &BranchOrigin::Title);
  return codec;
}

// The lists are written even when empty, while the members after them vanish when empty.
const RecordCodec<TranscriptPage>& TranscriptPage::jsonCodec() {
  static const auto codec =
      RecordCodec<TranscriptPage>("TranscriptPage")
          .embed(&TranscriptPage::Chat)
          .field("messages", &TranscriptPage::Messages)
          .field("files", &TranscriptPage::Files)
          .field("older", &TranscriptPage::Older, kOmitEmpty)
          .field("newer", &TranscriptPage::Newer, kOmitEmpty)
          .field("origin", &TranscriptPage::Origin, kOmitEmpty)
          .field("retryModel", &TranscriptPage::RetryModel, kOmitEmpty)
          .field("revisedPrompt", &TranscriptPage::RevisedPrompt, kOmitEmpty);
  return codec;
}

const RecordCodec<ConversationSearch>& ConversationSearch::jsonCodec() {
  static const auto codec =
      RecordCodec<ConversationSearch>("ConversationSearch")
          .field("query", &ConversationSearch::Query)
          .field("projectId", &ConversationSearch::ProjectID, kOmitEmpty)
          .field("cursor", &ConversationSearch::Cursor, kOmitEmpty);
  return codec;
}

// The embedded chat already uses id, so the message has to be named by a separate messageId, left
// out when empty.
const RecordCodec<ConversationMatch>& ConversationMatch::jsonCodec() {
  static const auto codec =
      RecordCodec<ConversationMatch>("ConversationMatch")
          .embed(&ConversationMatch::Chat)
          .field("excerpt", &ConversationMatch::Excerpt, kOmitEmpty)
          .field("messageId", &ConversationMatch::MessageID, kOmitEmpty);
  return codec;
}

// A search without hits still writes its matches key; only next can be missing.
const RecordCodec<ConversationSearchPage>& ConversationSearchPage::jsonCodec() {
  static const auto codec =
      RecordCodec<ConversationSearchPage>("ConversationSearchPage")
          .field("matches", &ConversationSearchPage::Matches)
          .field("next", &ConversationSearchPage::Next, kOmitEmpty);
  return codec;
}

const RecordCodec<BranchRequest>& BranchRequest::jsonCodec() {
  static const auto codec = RecordCodec<BranchRequest>("BranchRequest")
                                .field("messageId", &BranchRequest::MessageID)
                                .field("actionId", &BranchRequest::ActionID)
                                .field("title", &BranchRequest::Title, kOmitEmpty);
  return codec;
}

// An empty prompt leaves no key, so on the wire it cannot be told from a prompt that was never
// set.
const RecordCodec<RetryRequest>& RetryRequest::jsonCodec() {
  static const auto codec = RecordCodec<RetryRequest>("RetryRequest")
                                .field("messageId", &RetryRequest::MessageID)
                                .field("actionId", &RetryRequest::ActionID)
                                .field("model", &RetryRequest::Model)
                                .field("prompt", &RetryRequest::Prompt, kOmitEmpty);
  return codec;
}

// An empty title leaves no key, which fits CopyToPairedProject, where an empty title lets Studio
// choose one.
const RecordCodec<WorkbenchCopy>& WorkbenchCopy::jsonCodec() {
  static const auto codec = RecordCodec<WorkbenchCopy>("WorkbenchCopy")
                                .field("title", &WorkbenchCopy::Title, kOmitEmpty)
                                .field("messages", &WorkbenchCopy::Messages);
  return codec;
}

}  // namespace varnu::wire
