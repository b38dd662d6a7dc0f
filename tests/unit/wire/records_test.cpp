/*
 * Pins the exact JSON of the wire records. The encoding tests compare whole strings, so a changed
 * key name, key order or rule for leaving out a field shows up as a failure. One test goes the
 * other way, from server text into models and a transcript page. Where a record embeds another,
 * the inner fields lie flat in the outer JSON object.
 */
#include "wire/records.h"

#include <gtest/gtest.h>

namespace varnu::wire {
namespace {

using base::decodeJson;
using base::encodeJson;

TEST(Records, RequestWritesOnlyWhatIsSet) {
  Request r;
  r.Prompt = "explain <this> & that";
  r.Model = "local";
  r.Mode = "code";
  EXPECT_EQ(encodeJson(r), R"({"prompt":"explain <this> & that","model":"local","mode":"code"})");
  EXPECT_EQ(encodeJson(r, {.escapeHTML = true}),
            R"({"prompt":"explain \u003cthis\u003e \u0026 that","model":"local","mode":"code"})");
  r.Context = "[]";
  r.NewFiles = {"a.go"};
  r.History = {{"user", "q"}, {"assistant", "a"}};
  // Exit code 0 and the empty output are still written once the evidence is present.
  r.TestEvidence = TestEvidence{"go", 0, ""};
  r.ReadOnlyReferences = {{"r.go", "x", 2, 3}};
  EXPECT_EQ(encodeJson(r),
            R"({"prompt":"explain <this> & that","model":"local","mode":"code","context":"[]",)"
            R"("newFiles":["a.go"],"history":[{"role":"user","content":"q"},)"
            R"({"role":"assistant","content":"a"}],"testEvidence":{"profile":"go","exitCode":0,)"
            R"("output":""},"readOnlyReferences":[{"path":"r.go","content":"x","startLine":2,"endLine":3}]})");
}

TEST(Records, TurnEmbedsTheRequest) {
  Turn t;
  t.Request.Prompt = "p";
  t.Request.Model = "m";
  t.Request.Mode = "chat";
  EXPECT_EQ(encodeJson(t), R"({"prompt":"p","model":"m","mode":"chat"})");
  // The request's keys come first, then the turn's own. The file's zero start and end lines are
  // left out.
  t.ID = "c1";
  t.Files = {{"a", "b", 0, 0}};
  EXPECT_EQ(encodeJson(t),
            R"({"prompt":"p","model":"m","mode":"chat","id":"c1","files":[{"path":"a","content":"b"}]})");
}

TEST(Records, RetryPromptDistinguishesAbsentFromEmpty) {
  RetryRequest r{"m1", "a1", "local", std::nullopt};
  EXPECT_EQ(encodeJson(r), R"({"messageId":"m1","actionId":"a1","model":"local"})");
  // An optional without a value omits the key, while one holding an empty string writes it, so the
  // receiver can tell the two apart.
  r.Prompt = "";
  EXPECT_EQ(encodeJson(r), R"({"messageId":"m1","actionId":"a1","model":"local","prompt":""})");
}

TEST(Records, ServerRecordsDecodeCaseInsensitively) {
  std::vector<Model> models;
  // ID and Name reach their fields despite the capitals, and the unknown key extra does not fail
  // the decode.
  ASSERT_TRUE(decodeJson(
      R"([{"ID":"local","Name":"Varnu","location":"EU","contextMax":8192,"extra":true}])",
      models));
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].ID, "local");
  EXPECT_EQ(models[0].Name, "Varnu");
  EXPECT_EQ(models[0].ContextMax, 8192);

  TranscriptPage page;
  ASSERT_TRUE(decodeJson(
      R"({"id":"c","title":"t","messages":[{"id":"m","role":"user","content":"hi"}],)"
      R"("origin":{"chatId":"o"},"revisedPrompt":true})",
      page));
  EXPECT_EQ(page.Chat.ID, "c");
  ASSERT_EQ(page.Messages.size(), 1u);
  EXPECT_EQ(page.Messages[0].Message.Content, "hi");
  ASSERT_TRUE(page.Origin);
  EXPECT_EQ(page.Origin->ChatID, "o");
  EXPECT_TRUE(page.RevisedPrompt);
}

TEST(Records, WorkbenchCopyWritesAbsentMessagesAsNull) {
  WorkbenchCopy c;
  EXPECT_EQ(encodeJson(c), R"({"messages":null})");
  // The empty strings are left out, and path and size sit beside the id.
  ProjectFile f{"id1", {"a.txt", 3, "", ""}};
  EXPECT_EQ(encodeJson(f), R"({"id":"id1","path":"a.txt","size":3})");
}

}  // namespace
}  // namespace varnu::wire
