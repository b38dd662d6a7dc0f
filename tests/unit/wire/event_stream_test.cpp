/*
 * Checks how a stream of server-sent events is cut into data strings, and how such a stream
 * becomes the text, phases and id of a turn. The event tests collect what ReadSSE hands to its
 * callback, mostly through a reader that returns small pieces. The turn tests collect text
 * fragments and phases through two callbacks and get the id, or an error, as the result. Output
 * gathered before a failure is kept, so tests can check both. The last test covers readTurn, which
 * takes its progress hook from the context.
 */
#include "wire/event_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace varnu::wire {
namespace {

// Hands out its text in pieces of at most `chunk` bytes, to cross buffer edges.
class ChunkReader : public base::Reader {
 public:
  ChunkReader(std::string text, size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
  base::Result<size_t> read(char* buf, size_t size) override {
    // Bounded by the caller's buffer, the piece size and the text left, so neither side is
    // overrun. Once the text is used up this gives 0, which marks the end of the stream.
    size_t n = std::min({size, chunk_, text_.size() - pos_});
    std::memcpy(buf, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t chunk_;
  size_t pos_ = 0;
};

struct SSEResult {
  std::vector<std::string> events;
  base::Status status;
};

// Pieces of seven bytes split fields and line endings. For "data: x\r\n" the first read ends just
// before the "\r\n".
SSEResult readAllEvents(const std::string& stream, size_t chunk = 7) {
  SSEResult r;
  ChunkReader in(stream, chunk);
  r.status = ReadSSE(in, [&](std::string_view d) -> base::Status {
    // Copies the view into a string of its own, so the result does not depend on the reader's
    // buffer.
    r.events.emplace_back(d);
    return {};
  });
  return r;
}

TEST(ReadSSE, SplitsEventsByTheDataLineRules) {
  // Only one space after the colon is removed, so "data:  c" keeps the other. A comment line does
  // not end an event. "data:" yields one empty event, whereas "data" without a colon yields none.
  struct Case {
    std::string name, stream;
    std::vector<std::string> want;
  } cases[] = {
      {"one leading space removed", "data: a\ndata:b\ndata:  c\n\n", {"a\nb\n c"}},
      {"crlf lines", "data: x\r\n\r\ndata: y\r\n\r\n", {"x", "y"}},
      {"comments inside an event", "data: a\n: keepalive\ndata: b\n\n", {"a\nb"}},
      {"other fields ignored", "event: delta\nid: 4\nretry: 10\ndata\ndata: z\n\n", {"z"}},
      {"empty lines without data", "\n\n\ndata: q\n\n\n", {"q"}},
      {"empty data value", "data:\n\n", {""}},
      {"unterminated event dropped", "data: a\n\ndata: b\n", {"a"}},
      {"data field without colon", "data\n\n", {}},
      {"four bytes only", "data\ndat:\n\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SSEResult r = readAllEvents(c.stream);
    ASSERT_TRUE(r.status);
    EXPECT_EQ(r.events, c.want);
  }
}

TEST(ReadSSE, EnforcesLineAndEventLimits) {
  // A line of exactly the limit passes; one byte more fails.
  std::string value(kMaxEventLine - 5, 'v');
  // "data:" takes five bytes, so the line is exactly at the limit; its newline is not counted.
  SSEResult ok = readAllEvents("data:" + value + "\n\n", 4096);
  ASSERT_TRUE(ok.status);
  ASSERT_EQ(ok.events.size(), 1u);
  EXPECT_EQ(ok.events[0].size(), value.size());

  // The colon and space put this line two bytes over. Comment lines are dropped from the output
  // but still measured.
  SSEResult longLine = readAllEvents(": " + std::string(kMaxEventLine, 'c') + "\n\n", 4096);
  ASSERT_FALSE(longLine.status);
  EXPECT_TRUE(base::errorIs(longLine.status.error(), base::ErrorKind::kLineTooLong));

  // Two data lines whose values sum above the event limit.
  std::string half(kMaxEventData / 2, 'h');
  // The two halves alone do not exceed the limit, so the newline that joins data lines has to
  // count as well. Each line is within the line limit, or that error would come first.
  SSEResult big = readAllEvents("data:" + half + "\ndata:" + half + "\n\n", 65536);
  ASSERT_FALSE(big.status);
  EXPECT_EQ(big.status.error().message(), "event exceeded size limit");
}

TEST(ReadSSE, StopsWithTheCallbacksError) {
  base::StringReader in("data: 1\n\ndata: 2\n\n");
  int calls = 0;
  base::Status st = ReadSSE(in, [&](std::string_view) -> base::Status {
    ++calls;
    return base::fail("stop here");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "stop here");
  // The second event is already in the input but must not be delivered after the error.
  EXPECT_EQ(calls, 1);
}

struct TurnResult {
  std::string text;
  std::vector<std::string> phases;
  base::Result<std::string> id = std::string();
};

TurnResult readTurnText(const std::string& stream, bool withPhases = true) {
  TurnResult r;
  base::StringReader in(stream);
  PhaseCallback onPhase;
  if (withPhases) onPhase = [&](std::string_view p) { r.phases.emplace_back(p); };
  // Fragments are appended as they arrive, so `text` holds the partial answer even when the read
  // fails.
  r.id = ReadTurnWithProgress(in, [&](std::string_view f) { r.text += f; }, onPhase);
  return r;
}

TEST(ReadTurnWithProgress, FollowsTheEventOrder) {
  // The phase "warming" is not reported. "Phase" shows that member names match in any case, and
  // one event may carry both a phase and text. The delta of the final event still counts, but
  // nothing after it is read.
  TurnResult r = readTurnText(
      "data: {\"phase\":\"queued\"}\n\n"
      "data: {\"phase\":\"warming\"}\n\n"
      "data: {\"Phase\":\"running\",\"delta\":\"Hel\"}\n\n"
      "data: {\"delta\":\"lo\",\"done\":true,\"id\":\"t-1\"}\n\n"
      "data: {\"delta\":\"ignored\"}\n\n");
  ASSERT_TRUE(r.id);
  EXPECT_EQ(*r.id, "t-1");
  EXPECT_EQ(r.text, "Hello");
  EXPECT_EQ(r.phases, (std::vector<std::string>{"queued", "running"}));
}

TEST(ReadTurnWithProgress, Failures) {
  // An error in an event suppresses the delta beside it. Without its closing empty line an event
  // is dropped whole, so its text is missing too.
  struct Case {
    std::string name, stream, error, text;
  } cases[] = {
      {"error wins over delta", "data: {\"delta\":\"x\",\"error\":\"model overloaded\"}\n\n",
       "model overloaded", ""},
      {"fragments before a failure stay", "data: {\"delta\":\"a\"}\n\ndata: {\"error\":\"boom\"}\n\n",
       "boom", "a"},
      {"no closing empty line", "data: {\"delta\":\"a\",\"done\":true}\n",
       "response ended before completion", ""},
      {"stream ends early", "data: {\"delta\":\"a\"}\n\n", "response ended before completion", "a"},
      {"malformed data", "data: {delta}\n\n", "invalid JSON", ""},
      {"wrong type", "data: {\"done\":\"yes\"}\n\n",
       "json: cannot unmarshal string into Event.done of type bool", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TurnResult r = readTurnText(c.stream);
    ASSERT_FALSE(r.id);
    // Looks for a part of the message, so extra detail around it is allowed.
    EXPECT_NE(r.id.error().message().find(c.error), std::string::npos) << r.id.error().message();
    EXPECT_EQ(r.text, c.text);
  }
}

TEST(ReadTurn, TranslatesPhasesForTheContextHook) {
  std::vector<std::string> lines;
  QueueProgressHook hook = [&](std::string_view l) { lines.emplace_back(l); };
  auto ctx = base::Context::background().withValue(queueProgressKey, hook);
  const std::string stream =
      "data: {\"phase\":\"queued\"}\n\ndata: {\"phase\":\"queued\"}\n\n"
      "data: {\"phase\":\"running\"}\n\ndata: {\"done\":true}\n\n";
  base::StringReader in(stream);
  ASSERT_TRUE(readTurn(ctx, in, [](std::string_view) {}));
  // A repeated phase is passed on each time, hence two queued lines.
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(kQueuedLine), std::string(kQueuedLine),
                                             std::string(kRunningLine)}));
  // The first reader is used up, so the second run needs a new one.
  base::StringReader again(stream);
  auto id = readTurn(base::Context::background(), again, [](std::string_view) {});
  ASSERT_TRUE(id);  // without a hook phases are silently ignored
  // A final event without an id is a success with an empty id.
  EXPECT_EQ(*id, "");
}

}  // namespace
}  // namespace varnu::wire
