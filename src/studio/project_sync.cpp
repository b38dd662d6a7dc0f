/*
 * Talks to the Studio server's /api/sync routes about projects, chats and files, keeping no state
 * between calls. Reads go through getJSON and plain posts through postJSON, with a size limit for
 * each route, while model turns go through savedTurn. Chat ids and query text from the caller are
 * escaped before they enter a URL. SyncProject, Transcript and CopyWorkbench also look at the HTTP
 * status of a failure to choose their outcome; elsewhere errors are passed on unchanged.
 */
#include "studio/project_sync.h"

#include <memory>

#include "base/io.h"
#include "base/json_codec.h"
#include "base/random.h"
#include "studio/requests.h"

namespace varnu::studio {

namespace {

// These are the unreserved characters of RFC 3986, which mean the same escaped or not. The ranges
// are spelled out, so the locale has no influence.
bool unreservedByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_' || c == '.' || c == '~';
}

void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  base::appendHex(out, c, 2, /*upperCase=*/true);
}

std::string chatPath(std::string_view chatID) {
  // The id is escaped as a single segment, so a slash in it cannot add a path level: "a/b" ends
  // the path with a%2Fb.
  return "/api/sync/chats/" + escapePathSegment(chatID);
}

int responseStatus(const base::Error& err) {
  const responseError* r = base::errorAs<responseError>(err);
  // 0 means the error carries no HTTP status, and it matches none of the status tests in the
  // callers.
  return r ? r->status : 0;
}

// POSTs `body` to `path` and decodes at most `limit` bytes of the answer.
template <class T>
base::Status postJSON(const Connection& conn, const base::Context& ctx, std::string_view path,
                      std::string body, size_t limit, T& out) {
  // The same limit goes to the request and to readAll below, so one constant governs both for each
  // route.
  std::unique_ptr<net::HttpResponse> resp =
      VARNU_TRY(request(conn, ctx, "POST", path, std::move(body), {.body = limit}));
  std::string answer = VARNU_TRY(base::readAll(*resp, limit));
  return base::decodeJsonPrefix(answer, out);
}

// The page a server without paging stands for: the whole conversation, its
// messages without identifiers.
wire::TranscriptPage wholeConversationPage(wire::ChatDetail detail) {
  // The parts are moved out of `detail`, which is taken by value for that purpose. The empty ID
  // marks a message that cannot serve as a paging position.
  wire::TranscriptPage page;
  page.Chat = std::move(detail.Chat);
  page.Files = std::move(detail.Files);
  page.Messages.reserve(detail.Messages.size());
  for (wire::Message& m : detail.Messages) {
    page.Messages.push_back(wire::SavedMessage{.ID = "", .Message = std::move(m)});
  }
  return page;
}

}  // namespace

std::string escapePathSegment(std::string_view text) {
  std::string out;
  // Only a starting size: an escaped byte takes three characters, so the string may still grow.
  out.reserve(text.size());
  for (unsigned char c : text) {
    // Beyond the unreserved bytes, these six characters may stand as they are in a path segment.
    // Everything else is escaped byte by byte: a space becomes %20, and "é" (C3 A9) becomes
    // %C3%A9.
    if (unreservedByte(c) || std::string_view("$&+:=@").find(static_cast<char>(c)) !=
                                 std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

// Stricter than the path form, because "&", "=" and "+" have a meaning of their own in a query. A
// space becomes "+" and a real plus becomes %2B, so "a+b c" gives a%2Bb+c and the two stay
// distinct.
std::string escapeQueryValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreservedByte(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

base::Result<std::optional<wire::Project>> SyncProject(const Connection& conn,
                                                       const base::Context& ctx) {
  wire::Project project;
  if (base::Status got = getJSON(conn, ctx, "/api/sync/project", kProjectLimit, project); !got) {
    int status = responseStatus(got.error());
    // These two statuses count as "no project" and give a successful result holding an empty
    // optional. Callers must therefore test both the result and the optional. Other failures,
    // including those without a status, stay errors.
    if (status == 401 || status == 404) return std::optional<wire::Project>();
    return base::fail(std::move(got).error());
  }
  return std::optional<wire::Project>(std::move(project));
}

base::Result<std::vector<wire::Chat>> ListChats(const Connection& conn, const base::Context& ctx) {
  std::vector<wire::Chat> chats;
  // A failure returns here, so a partly filled list is never handed out; the reads below work the
  // same way.
  VARNU_CHECK(getJSON(conn, ctx, "/api/sync/chats", kChatListLimit, chats));
  return chats;
}

base::Result<std::vector<wire::ProjectFile>> ListProjectFiles(const Connection& conn,
                                                             const base::Context& ctx) {
  std::vector<wire::ProjectFile> files;
  VARNU_CHECK(getJSON(conn, ctx, "/api/sync/files", kFileListLimit, files));
  return files;
}

base::Result<wire::ProjectInstructions> ReadInstructions(const Connection& conn,
                                                         const base::Context& ctx) {
  wire::ProjectInstructions instructions;
  VARNU_CHECK(getJSON(conn, ctx, "/api/sync/instructions", kInstructionsLimit, instructions));
  return instructions;
}

base::Result<wire::ConversationSearchPage> SearchChats(const Connection& conn,
                                                       const base::Context& ctx,
                                                       std::string_view query,
                                                       std::string_view cursor) {
  wire::ConversationSearch search{.Query = std::string(query), .Cursor = std::string(cursor)};
  wire::ConversationSearchPage page;
  // The query travels in the request body, so it needs no URL escaping.
  VARNU_CHECK(postJSON(conn, ctx, "/api/sync/chats/search", encodeRequest(search),
                       kSearchPageLimit, page));
  return page;
}

base::Result<wire::ChatDetail> Chat(const Connection& conn, const base::Context& ctx,
                                    std::string_view chatID) {
  wire::ChatDetail detail;
  VARNU_CHECK(getJSON(conn, ctx, chatPath(chatID), kChatLimit, detail));
  return detail;
}

base::Result<wire::TranscriptPage> Transcript(const Connection& conn, const base::Context& ctx,
                                              std::string_view chatID, std::string_view position,
                                              std::string_view messageID) {
  std::string path = chatPath(chatID) + "/messages";
  if (!messageID.empty()) {
    // `position` is the parameter's name and `messageID` its value: "before" with "m1" gives
    // ?before=m1. Without a message id, `position` is ignored.
    path += "?" + escapeQueryValue(position) + "=" + escapeQueryValue(messageID);
  }
  wire::TranscriptPage page;
  base::Status got = getJSON(conn, ctx, path, kTranscriptLimit, page);
  if (got) return page;
  int status = responseStatus(got.error());
  // Either status may come from a server without the paged route, so the whole conversation is
  // fetched instead. A request for a given message gets no such fallback, since that conversation
  // has no message ids to page by. If the chat itself is missing, the second request's error is
  // the one returned.
  if (messageID.empty() && (status == 404 || status == 405)) {
    return wholeConversationPage(VARNU_TRY(Chat(conn, ctx, chatID)));
  }
  return base::fail(std::move(got).error());
}

base::Result<wire::Chat> BranchChat(const Connection& conn, const base::Context& ctx,
                                    std::string_view chatID, std::string_view messageID,
                                    std::string_view actionID, std::string_view title) {
  wire::BranchRequest branch{.MessageID = std::string(messageID),
                             .ActionID = std::string(actionID),
                             .Title = std::string(title)};
  wire::Chat chat;
  VARNU_CHECK(postJSON(conn, ctx, chatPath(chatID) + "/branch", encodeRequest(branch),
                       kBranchLimit, chat));
  return chat;
}

base::Result<std::string> RetryChat(const Connection& conn, const base::Context& ctx,
                                    std::string_view chatID,
                                    const wire::FragmentCallback& onFragment,
                                    std::string_view messageID, std::string_view actionID,
                                    std::string_view route, std::optional<std::string> prompt) {
  // An absent prompt stays distinct from an empty one up to the request, so do not replace the
  // optional with a plain string.
  wire::RetryRequest retry{.MessageID = std::string(messageID),
                           .ActionID = std::string(actionID),
                           .Model = std::string(route),
                           .Prompt = std::move(prompt)};
  return savedTurn(conn, ctx, chatPath(chatID) + "/retry", onFragment, retry);
}

base::Result<std::string> SyncTurn(const Connection& conn, const base::Context& ctx,
                                   const wire::FragmentCallback& onFragment,
                                   const wire::Turn& turn) {
  // A new turn and a retry share savedTurn and differ only in path and body.
  return savedTurn(conn, ctx, "/api/sync/turn", onFragment, turn);
}

base::Result<wire::Chat> CopyWorkbench(const Connection& conn, const base::Context& ctx,
                                       std::string_view title,
                                       const std::vector<wire::Message>& messages) {
  wire::WorkbenchCopy copy{.Title = std::string(title), .Messages = messages};
  // Transcripts are full of code: < > & stay as they are.
  std::string body = base::encodeJson(copy) + "\n";
  // Measured on the encoded body, final line break included, because field names and escapes make
  // it larger than the messages themselves. A body of exactly the limit passes, and a larger one
  // fails before anything is sent.
  if (body.size() > kMaxRequestBytes) {
    return base::fail("the workbench transcript is too large to copy");
  }
  wire::Chat chat;
  if (base::Status sent = postJSON(conn, ctx, "/api/sync/chats", std::move(body),
                                   kCopiedChatLimit, chat);
      !sent) {
    int status = responseStatus(sent.error());
    // The path is fixed and names no chat, so these statuses are read as a server that lacks the
    // route.
    if (status == 404 || status == 405) {
      return base::fail("this Studio server does not support copying workbench sessions");
    }
    return base::fail(std::move(sent).error());
  }
  // A successful answer is not enough: it must describe a chat in "code" mode with both an id and
  // a project. Otherwise the caller would report a copy that it could not open again.
  if (chat.ID.empty() || chat.Mode != "code" || chat.ProjectID.empty()) {
    return base::fail("Studio did not confirm the copied conversation");
  }
  return chat;
}

}  // namespace varnu::studio
