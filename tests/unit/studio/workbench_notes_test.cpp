// Drafting workbench notes: packing a transcript into summary batches, the
// summary reply's limits, and the rolling summary over several batches
// against the fake Studio server.
#include "studio/workbench_notes.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/json.h"
#include "base/json_codec.h"
#include "base/unicode.h"
#include "support/fake_studio.h"
#include "support/fixtures.h"

namespace varnu::studio {
namespace {

using testing::Answer;
using testing::FakeStudio;
using testing::kToken;

// Uses EXPECT because the ASSERT macros need a function that returns void. After a failed decode
// the caller still gets a vector, so callers check its contents themselves.
std::vector<wire::Message> decodeBatch(const std::string& batch) {
  std::vector<wire::Message> out;
  EXPECT_TRUE(base::decodeJson(batch, out)) << batch;
  return out;
}

// `n` bytes of text that mixes one-, two-, three- and four-byte code points
// and characters the JSON encoding escapes.
std::string mixedText(size_t n) {
  // One round of the seven pieces is 13 bytes long.
  const std::string_view pieces[] = {"a", "\u00e9", "\u20ac", "\U0001F600", "\"", "\n", "<"};
  std::string out;
  for (size_t i = 0; out.size() < n; ++i) out += pieces[i % std::size(pieces)];
  // The cut may fall inside a code point, so the loop after it removes bytes until the text is
  // valid again. For 60,000 bytes, 4,615 rounds give 59,995; the remaining five hold "a", the
  // two-byte letter and two of the three bytes of the next, so the result is 59,998 bytes long.
  out.resize(n);
  while (!base::validUtf8(out)) out.pop_back();
  return out;
}

TEST(SummaryBatches, TheBudgetFollowsTheRouteContext) {
  // The budget is the context size less 3,131, capped at 16,000. Thus 3,643 gives 512, the
  // smallest budget that is accepted, and 19,131 just reaches the cap. A small context gives a
  // negative budget, which summaryBudget returns as it is and summaryBatches then refuses.
  struct Case {
    int64_t contextMax, budget;
    bool accepted;
  } cases[] = {
      {3642, 511, false},
      {3643, 512, true},
      {1000, 1000 - 3131, false},
      {19131, 16000, true},
      {1000000, 16000, true},
  };
  const std::vector<wire::Message> history = {{"user", "why?"}, {"assistant", "because"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contextMax);
    const int64_t budget = summaryBudget(wire::Model{.ID = "r", .ContextMax = c.contextMax});
    EXPECT_EQ(budget, c.budget);
    auto batches = summaryBatches(history, budget);
    if (c.accepted) {
      ASSERT_TRUE(batches) << batches.error().message();
      // A transcript that fits is one batch: the whole history, < > & as they are.
      EXPECT_EQ(*batches, std::vector<std::string>{encodedTranscript(history)});
    } else {
      ASSERT_FALSE(batches);
      EXPECT_EQ(batches.error().message(), "choose a model with a larger context to draft notes");
    }
  }
  EXPECT_EQ(encodedTranscript({{"user", "a<b"}}), R"([{"role":"user","content":"a<b"}])");
}

TEST(SummaryBatches, ALongMessageIsSplitAtCodePointsWithinTheBudget) {
  const std::string reply = mixedText(60000);
  const std::vector<wire::Message> history = {{"user", "explain"}, {"assistant", reply}};
  // Quotes and newlines double when encoded, so the reply takes about 69,200 bytes. That needs at
  // least nine batches of 8,000 or five of 16,000, both within the limit of twelve, while twelve
  // batches of 512 hold only 6,144 bytes.
  for (int64_t budget : {512, 8000, 16000}) {
    SCOPED_TRACE(budget);
    auto batches = summaryBatches(history, budget);
    if (budget == 512) {
      // 60,000 bytes do not fit twelve small batches.
      ASSERT_FALSE(batches);
      EXPECT_EQ(batches.error().message(),
                "the transcript needs too many requests. Choose a model with a larger context");
      continue;
    }
    ASSERT_TRUE(batches) << batches.error().message();
    EXPECT_GT(batches->size(), 1u);
    EXPECT_LE(batches->size(), kMaxSummaryBatches);
    std::string joined;
    for (size_t i = 0; i < batches->size(); ++i) {
      const std::string& batch = (*batches)[i];
      // The budget applies to the encoded batch, with its brackets, role names and escapes, and
      // not to the message text alone.
      EXPECT_LE(batch.size(), static_cast<size_t>(budget)) << i;
      std::vector<wire::Message> messages = decodeBatch(batch);
      ASSERT_FALSE(messages.empty());
      // Encoding the decoded messages again must give the same bytes, so each batch is a complete
      // transcript in the normal form and not a slice of a larger one.
      EXPECT_EQ(encodedTranscript(messages), batch);
      for (const wire::Message& m : messages) {
        EXPECT_TRUE(base::validUtf8(m.Content)) << i;
        if (m.Role == "user") {
          // The short message must come through whole; only the long one may be divided.
          EXPECT_EQ(m.Content, "explain");
        } else {
          EXPECT_EQ(m.Role, "assistant");
          // Parts of a split message keep its role. Joined in batch order they must equal the
          // reply, so nothing is lost, repeated or moved.
          joined += m.Content;
        }
      }
    }
    EXPECT_EQ(joined, reply);
  }
}

TEST(SummaryBatches, MessagesArePackedInOrderAndSplitOnlyWhenAloneTheyDoNotFit) {
  const size_t frame = encodedTranscript({{"user", ""}}).size();  // [{"role":"user","content":""}]
  // The frame is 30 bytes, which leaves 482 for text. The letters used below need no escaping, so
  // one character costs exactly one byte.
  const size_t perBatch = 512 - frame;
  // Two texts of 300 bytes exceed 512 together, and the second is not split to fill up the first
  // batch. Two of 200 need 459 bytes with their frames and share one. A text of 12 * 482 = 5,784
  // bytes fills twelve batches, and one byte more would need a thirteenth. An empty history gives
  // no batches and is not an error.
  struct Case {
    std::string name;
    std::vector<wire::Message> history;
    std::vector<size_t> batchSizes;  // messages per batch
    bool refused = false;
  } cases[] = {
      // Two messages that do not fit together close the first batch whole.
      {"no filling", {{"user", std::string(300, 'a')}, {"user", std::string(300, 'b')}}, {1, 1}},
      {"together", {{"user", std::string(200, 'a')}, {"user", std::string(200, 'b')}}, {2}},
      {"twelve exactly", {{"user", std::string(12 * perBatch, 'a')}}, std::vector<size_t>(12, 1)},
      {"thirteen", {{"user", std::string(12 * perBatch + 1, 'a')}}, {}, true},
      // The twelfth batch may close at the end; a thirteenth is never opened.
      {"twelfth at the end",
       {{"user", std::string(11 * perBatch, 'a')}, {"user", "b"}},
       std::vector<size_t>(12, 1)},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto batches = summaryBatches(c.history, 512);
    if (c.refused) {
      ASSERT_FALSE(batches);
      continue;
    }
    ASSERT_TRUE(batches) << batches.error().message();
    std::vector<size_t> sizes;
    std::vector<wire::Message> all;
    for (const std::string& b : *batches) {
      EXPECT_LE(b.size(), 512u);
      std::vector<wire::Message> messages = decodeBatch(b);
      sizes.push_back(messages.size());
      all.insert(all.end(), messages.begin(), messages.end());
    }
    EXPECT_EQ(sizes, c.batchSizes);
    std::string joined, want;
    for (const wire::Message& m : all) joined += m.Content;
    for (const wire::Message& m : c.history) want += m.Content;
    // Compares text only, since a split message comes back as several messages and the two lists
    // would differ.
    EXPECT_EQ(joined, want);
  }
}

class DraftNotes : public ::testing::Test {
 protected:
  Connection conn() const { return {.Server = studio.origin(), .Token = kToken}; }
  // Keeps only the completion requests, in the order received, because drafting also asks the
  // server for its models.
  std::vector<base::JsonValue> summaries() const {
    std::vector<base::JsonValue> out;
    for (const auto& r : studio.requests()) {
      if (r.path == "/api/complete") out.push_back(*base::parseJson(r.body));
    }
    return out;
  }
  static std::string text(const base::JsonValue& v, std::string_view key) {
    const base::JsonValue* f = v.find(key);
    // The marker tells a missing field from one that was sent as an empty string.
    return f && f->isString() ? f->text() : "<absent>";
  }

  FakeStudio studio;
};

TEST_F(DraftNotes, TheReplyMustBeAShortPlainNote) {
  // Two limits apply. A reply above 4,096 bytes is oversized, while one up to that size is read in
  // full and then refused if its cleaned text is longer than 2,048 bytes, blank or not plain.
  // U+202E is an invisible control that reverses the text direction.
  struct Case {
    std::string reply;
    std::string want;  // the notes, or the error
    bool ok;
  } cases[] = {
      {"  Keep the parser.\r\nUse tabs.\n", "Keep the parser.\nUse tabs.", true},
      {std::string(2048, 'n'), std::string(2048, 'n'), true},
      {std::string(3000, 'n'), "the model did not return a short plain-text note", false},
      {std::string(4096, 'n'), "the model did not return a short plain-text note", false},
      {"   \n", "the model did not return a short plain-text note", false},
      {"a\u202eb", "the model did not return a short plain-text note", false},
      {std::string(4097, 'n'), "the model returned an oversized note", false},
      {std::string(5000, 'n'), "the model returned an oversized note", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 20) + " (" + std::to_string(c.reply.size()) + " bytes)");
    studio.on("POST", "/api/complete", Answer::reply(c.reply));
    auto notes = draftSummaryBatch(conn(), base::Context::background(), "local", "old", "[]");
    if (c.ok) {
      ASSERT_TRUE(notes) << notes.error().message();
      EXPECT_EQ(*notes, c.want);
    } else {
      ASSERT_FALSE(notes);
      EXPECT_EQ(notes.error().message(), c.want);
    }
  }
  // Every case passes the same arguments, so the first request stands for all of them.
  const base::JsonValue sent = summaries().at(0);
  // The prompt must be present though empty; an absent field would read as "<absent>".
  EXPECT_EQ(text(sent, "prompt"), "");
  EXPECT_EQ(text(sent, "model"), "local");
  EXPECT_EQ(text(sent, "mode"), "workbench-summary");
  EXPECT_EQ(text(sent, "context"), "[]");
  EXPECT_EQ(text(sent, "workbenchNotes"), "old");
  // The transcript travels in "context" and must not be sent a second time as history.
  EXPECT_EQ(sent.find("history"), nullptr);
}

TEST_F(DraftNotes, AnOversizedReplyCancelsTheRequestAtOnce) {
  // The server would keep the stream open: only cancelling ends the exchange.
  Answer hanging = Answer::sse({{"data: {\"delta\":\"" + std::string(3000, 'x') + "\"}\n\n", 0},
                                {"data: {\"delta\":\"" + std::string(2000, 'y') + "\"}\n\n", 0}});
  // Neither chunk passes 4,096 bytes alone, but together they hold 5,000. The reply must therefore
  // be measured as it grows, without waiting for an end that does not come.
  hanging.hangAfterChunks = true;
  studio.on("POST", "/api/complete", hanging);
  // Bounds the test: if the request were not cancelled, the call would last until this deadline
  // and not return the expected error.
  base::Context bounded = base::Context::background().withTimeout(std::chrono::seconds(60));
  auto notes = draftSummaryBatch(conn(), bounded, "local", "", "[]");
  ASSERT_FALSE(notes);
  EXPECT_EQ(notes.error().message(), "the model returned an oversized note");
  // The caller's context must stay usable, so the time limit was not reached and the cancelling
  // did not touch it.
  EXPECT_FALSE(bounded.done());
}

TEST_F(DraftNotes, EachBatchRefinesTheNotesOfTheOneBefore) {
  studio.on("GET", "/api/models",
            Answer::json(R"([{"id":"small","contextMax":3643},{"id":"wide","contextMax":90000}])"));
  // A context of 3,643 gives a budget of 512. The user message takes 430 bytes with its frame and
  // fills one batch. The assistant frame is 35 bytes, so 700 characters split into 477 and 223,
  // which makes three batches in all.
  const std::vector<wire::Message> history = {{"user", std::string(400, 'q')},
                                              {"assistant", std::string(700, 'r')}};
  studio.onSequence("POST", "/api/complete",
                    {Answer::reply("one"), Answer::reply("two"), Answer::reply("three")});
  auto drafted =
      DraftWorkbenchNotes(conn(), base::Context::background(), "small", " pinned\r\n", history);
  ASSERT_TRUE(drafted) << drafted.error().message();
  EXPECT_EQ(*drafted, "three");
  std::vector<std::string> batches = *summaryBatches(history, 512);
  std::vector<base::JsonValue> sent = summaries();
  ASSERT_EQ(sent.size(), 3u);
  ASSERT_EQ(batches.size(), 3u);
  // The first request carries the caller's notes, trimmed. Each later one carries the reply to the
  // request before it, and the last reply is the result.
  const std::string notesSent[] = {"pinned", "one", "two"};
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(text(sent[i], "context"), batches[i]);
    EXPECT_EQ(text(sent[i], "workbenchNotes"), notesSent[i]);
    EXPECT_EQ(text(sent[i], "model"), "small");
  }
}

TEST_F(DraftNotes, FailuresNameTheBatchAndSendNothingMore) {
  studio.on("GET", "/api/models", Answer::json(R"([{"id":"small","contextMax":3643}])"));
  // The first case uses up both answers and so has to come first. The others must fail before any
  // completion is requested.
  studio.onSequence("POST", "/api/complete",
                    {Answer::reply("one"), Answer::reply(std::string(5000, 'z'))});
  const std::vector<wire::Message> history = {{"user", std::string(400, 'q')},
                                              {"assistant", std::string(700, 'r')}};
  // "Small" shows that route ids are matched with their case. The last two rows are refused for
  // the history alone, although the route is valid.
  struct Case {
    std::string route;
    std::vector<wire::Message> history;
    std::string err;
    size_t summaries;  // requests sent by this case
  } cases[] = {
      {"small", history, "drafting notes from part 2 of 3: the model returned an oversized note",
       2},
      {"Small", history, "this model route is unavailable", 0},
      {"small", {}, "complete an exchange before drafting workbench notes", 0},
      {"small", {{"user", "q"}}, "send up to six complete workbench exchanges", 0},
  };
  // The server's request log grows across the cases, so each one is measured against the count
  // left by the one before.
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    auto drafted = DraftWorkbenchNotes(conn(), base::Context::background(), c.route, "", c.history);
    ASSERT_FALSE(drafted);
    EXPECT_EQ(drafted.error().message(), c.err);
    EXPECT_EQ(summaries().size(), before + c.summaries);
    before = summaries().size();
  }
}

}  // namespace
}  // namespace varnu::studio
