/*
 * Drives the client calls for projects, chats and transcripts against a FakeStudio and checks both
 * directions: the path, query or body the server recorded, and the record or error the caller gets
 * back. A server test builds its FakeStudio first, because connectionTo reads the origin from it,
 * and scripts answers by method and path before it makes calls. Answers given to onSequence are
 * used in call order, so the calls must stay in step with the list.
 */
#include "studio/project_sync.h"

#include <gtest/gtest.h>

#include "support/fake_studio.h"
#include "support/fixtures.h"

namespace varnu::studio {
namespace {

using testing::Answer;
using testing::FakeStudio;
using testing::kToken;

Connection connectionTo(const FakeStudio& studio) {
  return {.Server = studio.origin(), .Token = kToken};
}

const base::Context kCtx = base::Context::background();

// Path segments and form values follow different rules, so each row gives both results. "$&+:=@"
// passes unchanged through a segment but is percent-encoded in a value, where & would split the
// query and + would read as a space. A space becomes %20 in a path and + in a value. Non-ASCII
// text is escaped byte by byte.
TEST(ProjectSyncEscaping, PathSegmentsAndFormValues) {
  struct Case {
    std::string in, segment, query;
  } cases[] = {
      {"abc-XYZ_09.~", "abc-XYZ_09.~", "abc-XYZ_09.~"},
      {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"a b;c,d?e", "a%20b%3Bc%2Cd%3Fe", "a+b%3Bc%2Cd%3Fe"},
      {"%#\xC3\xA9", "%25%23%C3%A9", "%25%23%C3%A9"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escapePathSegment(c.in), c.segment);
    EXPECT_EQ(escapeQueryValue(c.in), c.query);
  }
}

// The 401 and the 404 are successes that hold an empty optional, so a caller must test the result
// first and has_value() second. The 500 is an error that carries the server's own text.
TEST(SyncProject, UnpairedAnswersAreNoProjectOtherFailuresAreErrors) {
  FakeStudio studio;
  Connection conn = connectionTo(studio);
  studio.onSequence("GET", "/api/sync/project",
                    {Answer::json(R"({"ID":"p1","name":"Shop","hasInstructions":true})"),
                     Answer::json(R"({"error":"not paired"})", 401),
                     Answer::json(R"({"error":"no such API"})", 404),
                     Answer::json(R"({"error":"down"})", 500)});
  auto paired = SyncProject(conn, kCtx);
  ASSERT_TRUE(paired);
  ASSERT_TRUE(paired->has_value());
  EXPECT_EQ((*paired)->ID, "p1");
  EXPECT_EQ((*paired)->Name, "Shop");
  EXPECT_TRUE((*paired)->HasInstructions);
  for (int i = 0; i < 2; ++i) {
    auto none = SyncProject(conn, kCtx);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
  }
  auto failed = SyncProject(conn, kCtx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "down");
}

TEST(Transcript, PositionsTravelAsAQueryAndOnlyTheLatestPageFallsBack) {
  FakeStudio studio;
  Connection conn = connectionTo(studio);
  const std::string messages = "/api/sync/chats/c%2F1/messages";
  // Serves the fallback: a whole chat whose messages have no ids and which has no "older" key,
  // hence the empty ID and Older expected below.
  studio.on("GET", "/api/sync/chats/c%2F1",
            Answer::json(R"({"id":"c/1","title":"T","mode":"chat","projectId":"p",)"
                         R"("messages":[{"role":"user","content":"q"},)"
                         R"({"role":"assistant","content":"a"}],)"
                         R"("files":[{"path":"guide.md","size":12}]})"));

  studio.on("GET", messages,
            Answer::json(R"({"id":"c/1","messages":[{"id":"m2","role":"user","content":"x"}],)"
                         R"("older":"m1","retryModel":"gpu"})"));
  // The position name becomes the query key and its value is form-encoded: "m 3&4" turns into
  // m+3%264, while the slash in the chat id becomes %2F in the path.
  auto page = Transcript(conn, kCtx, "c/1", "before", "m 3&4");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->Older, "m1");
  EXPECT_EQ(page->RetryModel, "gpu");
  ASSERT_EQ(page->Messages.size(), 1u);
  EXPECT_EQ(page->Messages[0].ID, "m2");
  EXPECT_EQ(studio.requests().back().path, messages);
  EXPECT_EQ(studio.requests().back().query, "before=m+3%264");

  for (int status : {404, 405}) {
    SCOPED_TRACE(status);
    studio.on("GET", messages, Answer::json(R"({"error":"no paging"})", status));
    studio.clearRequests();
    auto withPosition = Transcript(conn, kCtx, "c/1", "around", "m2");
    ASSERT_FALSE(withPosition);
    EXPECT_EQ(withPosition.error().message(), "no paging");
    EXPECT_EQ(studio.requests().size(), 1u);

    // Without a position the same refusal leads to a further request. The log then holds three:
    // index 0 is the call above, 1 the messages route without a query, 2 the whole chat.
    auto latest = Transcript(conn, kCtx, "c/1", "", "");
    ASSERT_TRUE(latest) << latest.error().message();
    EXPECT_EQ(studio.requests().at(1).query, "");
    EXPECT_EQ(studio.requests().at(2).path, "/api/sync/chats/c%2F1");
    EXPECT_EQ(latest->Chat.Title, "T");
    EXPECT_EQ(latest->Chat.Mode, "chat");
    ASSERT_EQ(latest->Files.size(), 1u);
    EXPECT_EQ(latest->Files[0].Path, "guide.md");
    ASSERT_EQ(latest->Messages.size(), 2u);
    EXPECT_EQ(latest->Messages[0].ID, "");
    EXPECT_EQ(latest->Messages[1].Message.Content, "a");
    EXPECT_TRUE(latest->Older.empty());
    EXPECT_FALSE(latest->Origin.has_value());
  }
  // A 500 does not start the fallback, although the whole-chat route would still answer.
  studio.on("GET", messages, Answer::json(R"({"error":"broken"})", 500));
  auto broken = Transcript(conn, kCtx, "c/1", "", "");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "broken");
}

TEST(ProjectSyncCalls, SearchBranchAndRetrySendTheirRecords) {
  FakeStudio studio;
  Connection conn = connectionTo(studio);
  studio.on("POST", "/api/sync/chats/search",
            Answer::json(R"({"matches":[{"id":"c1","mode":"code","title":"T","excerpt":"e"}],)"
                         R"("next":"n2"})"));
  auto page = SearchChats(conn, kCtx, "a<b", "");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->Next, "n2");
  ASSERT_EQ(page->Matches.size(), 1u);
  EXPECT_EQ(page->Matches[0].Excerpt, "e");
  EXPECT_EQ(studio.requests().back().body, R"({"query":"a\u003cb"})");
  ASSERT_TRUE(SearchChats(conn, kCtx, "q", "n2"));
  EXPECT_EQ(studio.requests().back().body, R"({"query":"q","cursor":"n2"})");

  studio.on("POST", "/api/sync/chats/c1/branch", Answer::json(R"({"id":"c9","title":"B"})"));
  auto branched = BranchChat(conn, kCtx, "c1", "m4", "ACT", "");
  ASSERT_TRUE(branched) << branched.error().message();
  EXPECT_EQ(branched->ID, "c9");
  EXPECT_EQ(studio.requests().back().body, R"({"messageId":"m4","actionId":"ACT"})");

  studio.onSequence("POST", "/api/sync/chats/c1/retry",
                    {Answer::events({R"({"delta":"re"})", R"({"delta":"do","done":true,"id":"c1"})"}),
                     Answer::events({R"({"done":true})"})});
  std::string text;
  // The fragments "re" and "do" reach the callback in order, while the result is the id from the
  // closing event.
  auto retried = RetryChat(
      conn, kCtx, "c1", [&](std::string_view f) { text += f; }, "m4", "ACT", "gpu", "");
  ASSERT_TRUE(retried) << retried.error().message();
  EXPECT_EQ(*retried, "c1");
  EXPECT_EQ(text, "redo");
  // A present prompt, even empty, replaces the saved question.
  EXPECT_EQ(studio.requests().back().body,
            R"({"messageId":"m4","actionId":"ACT","model":"gpu","prompt":""})");
  // std::nullopt leaves the prompt key out, unlike the empty string above. The stream ends with
  // done but no id, which counts as unconfirmed.
  auto unconfirmed =
      RetryChat(conn, kCtx, "c1", [](std::string_view) {}, "m4", "ACT", "gpu", std::nullopt);
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(unconfirmed.error().message(), "Studio did not confirm the saved conversation");
  EXPECT_EQ(studio.requests().back().body, R"({"messageId":"m4","actionId":"ACT","model":"gpu"})");
}

TEST(CopyWorkbench, EncodesWithoutHtmlEscapesAndChecksTheAnswer) {
  FakeStudio studio;
  Connection conn = connectionTo(studio);
  const std::string confirmed = R"({"id":"c5","mode":"code","projectId":"p1","title":"W"})";
  studio.on("POST", "/api/sync/chats", Answer::json(confirmed));
  std::vector<wire::Message> messages = {{"user", "if a < b && c > d"}, {"assistant", "ok"}};
  auto copied = CopyWorkbench(conn, kCtx, "", messages);
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(copied->ID, "c5");
  EXPECT_EQ(studio.requests().back().body,
            R"({"messages":[{"role":"user","content":"if a < b && c > d"},)"
            R"({"role":"assistant","content":"ok"}]})"
            "\n");

  // The limit counts the encoding with its newline: 131,072 bytes go, one more does not.
  const std::string frame = R"({"title":"t","messages":[{"role":"user","content":""}]})";
  // What is left of 131,072 after the frame and the newline. An x needs no escaping, so each one
  // adds exactly one byte.
  std::string fill(131072 - frame.size() - 1, 'x');
  studio.clearRequests();
  ASSERT_TRUE(CopyWorkbench(conn, kCtx, "t", {{"user", fill}}));
  EXPECT_EQ(studio.requests().at(0).body.size(), 131072u);
  auto tooLarge = CopyWorkbench(conn, kCtx, "t", {{"user", fill + "x"}});
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().message(), "the workbench transcript is too large to copy");
  // The count is still one, so the refusal came before anything was sent.
  EXPECT_EQ(studio.requests().size(), 1u);

  // A 404 or 405 gets a fixed text in place of the server's, while a 429 keeps "quota". The last
  // three rows succeed by status but each break one part of the confirmation: mode must be "code",
  // id must not be empty and projectId must be present.
  struct Case {
    Answer answer;
    std::string message;
  } cases[] = {
      {Answer::json(R"({"error":"gone"})", 404),
       "this Studio server does not support copying workbench sessions"},
      {Answer::json(R"({"error":"no"})", 405),
       "this Studio server does not support copying workbench sessions"},
      {Answer::json(R"({"error":"quota"})", 429), "quota"},
      {Answer::json(R"({"id":"c5","mode":"chat","projectId":"p1"})"),
       "Studio did not confirm the copied conversation"},
      {Answer::json(R"({"id":"","mode":"code","projectId":"p1"})"),
       "Studio did not confirm the copied conversation"},
      {Answer::json(R"({"id":"c5","mode":"code"})"),
       "Studio did not confirm the copied conversation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    studio.on("POST", "/api/sync/chats", c.answer);
    auto failed = CopyWorkbench(conn, kCtx, "t", messages);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), c.message);
  }
}

}  // namespace
}  // namespace varnu::studio
