// The transcript rules: recording and trimming exchanges, pinned notes, and
// the histories that may be sent or saved.
#include "wire/workbench_history.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace varnu::wire {
namespace {

// This is 65 bytes long, and the expected cuts below depend on that length.
const std::string kMarker = "\n\n[Part of this previous reply was omitted to fit the context.]\n\n";

// Builds the history through RecordExchange, so its trimming applies: asking for seven exchanges
// gives back six. Each reply repeats one letter, a for the first exchange, b for the second, which
// tells them apart.
std::vector<Message> exchanges(int n, size_t replyBytes = 1) {
  std::vector<Message> out;
  for (int i = 0; i < n; ++i) {
    RecordExchange(out, "q" + std::to_string(i), std::string(replyBytes, 'a' + i % 26));
  }
  return out;
}

TEST(RecordExchange, ALongReplyKeepsItsHeadAndTailAroundTheMarker) {
  // The prompt's 100 bytes and the marker's 65 leave 32,603 of 32,768 for the reply: 16,301 for
  // the head and 16,302 for the tail, which gets the odd byte.
  std::string reply = std::string(20000, 'h') + std::string(20000, 't');
  std::vector<Message> history;
  RecordExchange(history, std::string(100, 'p'), reply);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].Content, std::string(16301, 'h') + kMarker + std::string(16302, 't'));
  EXPECT_EQ(historyBytes(history), 32768u);
}

TEST(RecordExchange, CutsFallOnCharacterBoundaries) {
  // Two-byte characters throughout: the head cut at 16,301 falls inside one
  // and moves back, the tail cut moves forward.
  std::string reply;
  for (int i = 0; i < 20000; ++i) reply += "\u00e9";
  std::vector<Message> history;
  RecordExchange(history, std::string(100, 'p'), reply);
  ASSERT_EQ(history.size(), 2u);
  std::string head, tail;
  // 8,150 characters are 16,300 bytes, one less than the head's share; 8,151 characters are the
  // tail's full 16,302 bytes.
  for (int i = 0; i < 8150; ++i) head += "\u00e9";
  for (int i = 0; i < 8151; ++i) tail += "\u00e9";
  EXPECT_EQ(history[1].Content, head + kMarker + tail);
}

// An exchange is recorded as a pair or not at all. The prompt of 32,672 bytes leaves 96, and the
// marker takes 65 of them, so 31 remain for reply text, one short of what the next test shows to
// be enough.
TEST(RecordExchange, TrimsAndSkipsExchangesWithAnEmptySide) {
  struct Case {
    std::string prompt, reply;
    size_t messages;
  } cases[] = {
      {"  why?\n", "\tbecause ", 2},
      {"   ", "answer", 0},
      {"question", " \n ", 0},
      // No room left for the reply beside the prompt: nothing is recorded.
      {std::string(32672, 'p'), std::string(200, 'r'), 0},
      {std::string(40000, 'p'), "r", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt.substr(0, 20));
    std::vector<Message> history;
    RecordExchange(history, c.prompt, c.reply);
    ASSERT_EQ(history.size(), c.messages);
    if (c.messages) {
      EXPECT_EQ(history[0], (Message{"user", "why?"}));
      EXPECT_EQ(history[1], (Message{"assistant", "because"}));
    }
  }
}

TEST(RecordExchange, ThirtyTwoBytesOfRoomKeepAShortenedReply) {
  std::vector<Message> history;
  // 32,768 less the prompt's 32,671 and the marker's 65 leaves 32, split into 16 and 16.
  RecordExchange(history, std::string(32671, 'p'), std::string(200, 'r'));
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].Content, std::string(16, 'r') + kMarker + std::string(16, 'r'));
}

TEST(RecordExchange, KeepsSixExchangesAndThirtyTwoKiB) {
  // The seventh exchange pushes out q0, so the list runs from q1 to q6, whose reply is the seventh
  // letter, g.
  std::vector<Message> history = exchanges(7);
  ASSERT_EQ(history.size(), 12u);
  EXPECT_EQ(history[0].Content, "q1");
  EXPECT_EQ(history[11].Content, "g");

  // Three exchanges of 12,000 bytes exceed 32 KiB: the oldest goes.
  history = exchanges(3, 12000);
  // Each exchange is 12,002 bytes, so three make 36,006 and two make 24,004. Prompt and reply go
  // together, which keeps a user message first.
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[0].Content, "q1");
  EXPECT_TRUE(ValidateWorkbenchHistory(history));
}

// Blank notes are accepted and become empty, so the optional is needed to tell an empty result
// from a refusal. A carriage return passes only as part of a line ending with a line feed.
TEST(NormalizeWorkbenchNotes, AcceptsPlainTextUpToTheLimit) {
  struct Case {
    std::string in;
    std::optional<std::string> out;  // nullopt: refused
  } cases[] = {
      {"  keep tests green\r\nuse fmt\t \n", "keep tests green\nuse fmt"},
      {"", ""},
      {" \r\n ", ""},
      {std::string(2048, 'n'), std::string(2048, 'n')},
      {std::string(2049, 'n'), std::nullopt},
      {"line\rbreak", std::nullopt},
      {"right\u202eleft", std::nullopt},
      {"bell\a", std::nullopt},
      {"c1 \u0085 control", std::nullopt},
      {"bad \xff byte", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 30));
    auto got = NormalizeWorkbenchNotes(c.in);
    if (c.out) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *c.out);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "enter up to 2,048 bytes of plain workbench notes");
    }
  }
}

// An odd number of messages gets the same error as too many. Roles are matched with exact case,
// and a reply of only white space breaks the alternation rule. The size case holds 1 + 32,768
// bytes, one over the limit.
TEST(ValidateWorkbenchHistory, RefusesBrokenHistories) {
  const Message u{"user", "q"}, a{"assistant", "r"};
  struct Case {
    std::vector<Message> history;
    const char* error;  // nullptr: valid
  } cases[] = {
      {{}, nullptr},
      {{u, a}, nullptr},
      {exchanges(6), nullptr},
      {{u}, "send up to six complete workbench exchanges"},
      {[&] {
         // The seventh pair is appended by hand because RecordExchange would drop the oldest to
         // keep six.
         auto h = exchanges(6);
         h.push_back(u);
         h.push_back(a);
         return h;
       }(),
       "send up to six complete workbench exchanges"},
      {{a, u}, "workbench exchanges must alternate user and assistant messages"},
      {{u, u}, "workbench exchanges must alternate user and assistant messages"},
      {{u, {"assistant", " \n "}},
       "workbench exchanges must alternate user and assistant messages"},
      {{u, {"Assistant", "r"}}, "workbench exchanges must alternate user and assistant messages"},
      {{u, {"assistant", std::string(32768, 'r')}}, "keep workbench history within 32 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error ? c.error : "valid");
    base::Status got = ValidateWorkbenchHistory(c.history);
    if (!c.error) {
      EXPECT_TRUE(got) << got.error().message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace varnu::wire
