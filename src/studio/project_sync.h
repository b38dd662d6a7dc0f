// The paired-project API: the conversations, reusable files and instructions
// of the Studio project a token is paired with, the calls that branch, retry
// and continue its conversations, the copy of a workbench into it, and the
// download of the whole project (project_export.h).
//
//   std::optional<wire::Project> paired = VARNU_TRY(SyncProject(conn, ctx));
//   wire::TranscriptPage page = VARNU_TRY(Transcript(conn, ctx, chatID, "before", messageID));
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "studio/connection.h"
#include "wire/event_stream.h"
#include "wire/records.h"

namespace varnu::studio {

// Bytes read of each answer at most.
inline constexpr size_t kProjectLimit = 65536;
inline constexpr size_t kChatListLimit = 262144;
inline constexpr size_t kFileListLimit = 65536;
inline constexpr size_t kInstructionsLimit = 32768;
inline constexpr size_t kSearchPageLimit = 262144;
inline constexpr size_t kChatLimit = 8388608;
inline constexpr size_t kTranscriptLimit = 25165824;
inline constexpr size_t kBranchLimit = 32768;
inline constexpr size_t kCopiedChatLimit = 16384;

// `text` percent-encoded as one URL path segment: letters, digits and
// - _ . ~ $ & + : = @ stay, every other byte becomes %XX (upper-case hex).
std::string escapePathSegment(std::string_view text);
// `text` encoded as a form value: a space becomes "+", and every byte but
// letters, digits and - _ . ~ becomes %XX.
std::string escapeQueryValue(std::string_view text);

// The paired project, or none when the server says the token has none (401
// or 404: not paired, or no project API on the server).
base::Result<std::optional<wire::Project>> SyncProject(const Connection& conn,
                                                       const base::Context& ctx);

// The project's conversations, reusable files and saved instructions.
base::Result<std::vector<wire::Chat>> ListChats(const Connection& conn, const base::Context& ctx);
base::Result<std::vector<wire::ProjectFile>> ListProjectFiles(const Connection& conn,
                                                             const base::Context& ctx);
base::Result<wire::ProjectInstructions> ReadInstructions(const Connection& conn,
                                                         const base::Context& ctx);

// One page of conversations matching `query`, from `cursor` (empty: the first).
base::Result<wire::ConversationSearchPage> SearchChats(const Connection& conn,
                                                       const base::Context& ctx,
                                                       std::string_view query,
                                                       std::string_view cursor);

// A whole conversation.
base::Result<wire::ChatDetail> Chat(const Connection& conn, const base::Context& ctx,
                                    std::string_view chatID);

// One page of a conversation's messages around, before or after `messageID`
// (`position` names which). Without a message the latest page is asked for,
// and a server without paging (404 or 405) is answered from the whole
// conversation instead, its messages without identifiers.
base::Result<wire::TranscriptPage> Transcript(const Connection& conn, const base::Context& ctx,
                                              std::string_view chatID, std::string_view position,
                                              std::string_view messageID);

// A new conversation holding `chatID` up to the assistant message
// `messageID`. `actionID` makes a repeated request return the first result.
base::Result<wire::Chat> BranchChat(const Connection& conn, const base::Context& ctx,
                                    std::string_view chatID, std::string_view messageID,
                                    std::string_view actionID, std::string_view title);

// Asks `route` again for the saved turn of `messageID`, with `prompt` in
// place of the saved question when given. The answer streams to
// `onFragment`; returns the conversation that holds the result.
base::Result<std::string> RetryChat(const Connection& conn, const base::Context& ctx,
                                    std::string_view chatID,
                                    const wire::FragmentCallback& onFragment,
                                    std::string_view messageID, std::string_view actionID,
                                    std::string_view route, std::optional<std::string> prompt);

// Sends one turn that Studio saves in the project; returns the conversation
// that holds it (a new one when `turn.ID` is empty).
base::Result<std::string> SyncTurn(const Connection& conn, const base::Context& ctx,
                                   const wire::FragmentCallback& onFragment,
                                   const wire::Turn& turn);

// Saves `messages` as a new code conversation of the project.
base::Result<wire::Chat> CopyWorkbench(const Connection& conn, const base::Context& ctx,
                                       std::string_view title,
                                       const std::vector<wire::Message>& messages);

}  // namespace varnu::studio
