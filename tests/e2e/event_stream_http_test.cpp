// The event-stream reader against real chunked HTTP delivery: the fake Studio
// writes each chunk separately, an httplib client receives the pieces as they
// come, and a queue hands them to the reader on another thread.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "support/fake_studio.h"
#include "wire/event_stream.h"

namespace varnu::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A reader fed by another thread: read() blocks until a piece arrives or the
// feeder says the body ended.
class QueueReader : public base::Reader {
 public:
  // Copies the bytes, because httplib's buffer is valid only during its callback. The size must be
  // above zero: an empty piece would make read() return 0, which means the end.
  void push(const char* data, size_t size) {
    std::lock_guard lock(mu_);
    pieces_.emplace_back(data, size);
    cv_.notify_all();
  }
  // Pieces still queued are delivered first, since read() looks at the queue before it reports the
  // end.
  void end() {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  // Hands out at most one piece per call and keeps what did not fit: a 10-byte piece read with
  // size 4 comes out as 4, 4 and 2 bytes.
  base::Result<size_t> read(char* buf, size_t size) override {
    std::unique_lock lock(mu_);
    // The condition also covers a push or end that happened before the wait began, whose
    // notification would otherwise be missed.
    cv_.wait(lock, [this] { return !pieces_.empty() || ended_; });
    if (pieces_.empty()) return size_t{0};
    std::string& front = pieces_.front();
    size_t n = std::min(size, front.size());
    std::memcpy(buf, front.data(), n);
    front.erase(0, n);
    if (front.empty()) pieces_.pop_front();
    return n;
  }

 private:
  // Guards pieces_ and ended_, which the feeding and reading threads share.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> pieces_;
  bool ended_ = false;
};

// One streamed GET of `path`, received on a background thread.
class StreamFetch {
 public:
  StreamFetch(const FakeStudio& studio, const std::string& path) : client_(studio.origin()) {
    // Started in the body, once the client and the queue exist. The path is captured by value
    // because the thread can outlive the caller's argument.
    thread_ = std::thread([this, path] {
      auto r = client_.Get(path, [this](const char* data, size_t size) {
        reader_.push(data, size);
        return true;
      });
      // Runs however Get returned, even after a failure or a stop; without it a read() on an empty
      // queue would block forever.
      reader_.end();
    });
  }
  ~StreamFetch() {
    // Stopping comes first: a server that holds the connection open would keep Get, and so the
    // join, waiting. The join must finish before the members the thread uses are destroyed.
    client_.stop();
    thread_.join();
  }
  base::Reader& reader() { return reader_; }

 private:
  httplib::Client client_;
  QueueReader reader_;
  std::thread thread_;
};

struct TurnOutcome {
  std::vector<std::string> fragments;
  std::vector<std::string> phases;
  std::string id;
  std::string error;  // empty on success
};

// Fragments and phases that came before a failure are kept, so a case can check both them and the
// error.
TurnOutcome readTurnOver(base::Reader& in) {
  TurnOutcome o;
  auto r = wire::ReadTurnWithProgress(
      in, [&](std::string_view f) { o.fragments.emplace_back(f); },
      [&](std::string_view p) { o.phases.emplace_back(p); });
  if (r) {
    o.id = *r;
  } else {
    o.error = r.error().message();
  }
  return o;
}

TEST(EventStreamOverHttp, ReadsTurnsFromChunkedAnswers) {
  // The first case cuts inside a key and between \r and \n. A done event without its closing empty
  // line does not count, so t-2 is never returned. In the last case the ": waiting" comment and
  // the phase "warming" are not reported, and an event with both delta and done delivers "z"
  // before ending the turn.
  struct Case {
    std::string name;
    std::vector<Chunk> chunks;
    std::vector<std::string> fragments, phases;
    std::string id, error;
  } cases[] = {
      {"events split across chunk boundaries",
       {{"data: {\"del"}, {"ta\":\"Hel\"}\r"}, {"\n\r\ndata: {\"delta\":\"lo\"}\n", 30},
        {"\n"}, {"data: {\"done\":true,\"id\":\"t-1\"}\n\n", 30}},
       {"Hel", "lo"}, {}, "t-1", ""},
      {"final event without closing empty line",
       {{"data: {\"delta\":\"x\"}\n\n"}, {"data: {\"done\":true,\"id\":\"t-2\"}\n", 20}},
       {"x"}, {}, "", "response ended before completion"},
      {"body ends with no done event",
       {{"data: {\"delta\":\"x\"}\n\n"}},
       {"x"}, {}, "", "response ended before completion"},
      {"error event ends reading, its delta is not delivered",
       {{"data: {\"delta\":\"a\"}\n\n"},
        {"data: {\"error\":\"model overloaded\",\"delta\":\"b\"}\n\n", 20},
        {"data: {\"done\":true}\n\n"}},
       {"a"}, {}, "", "model overloaded"},
      {"queue phases, repeated, then the answer",
       {{"data: {\"phase\":\"queued\"}\n\n"}, {": waiting\n\n", 20},
        {"data: {\"phase\":\"queued\"}\n\n"}, {"data: {\"phase\":\"running\"}\n\n", 20},
        {"data: {\"phase\":\"warming\"}\n\n"}, {"data: {\"delta\":\"z\",\"done\":true}\n\n"}},
       {"z"}, {"queued", "queued", "running"}, "", ""},
  };
  FakeStudio studio;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    studio.on("GET", "/stream", Answer::sse(c.chunks));
    // Lives for one pass of the loop, so its thread is joined before the next case sets a new
    // answer.
    StreamFetch fetch(studio, "/stream");
    TurnOutcome got = readTurnOver(fetch.reader());
    EXPECT_EQ(got.fragments, c.fragments);
    EXPECT_EQ(got.phases, c.phases);
    EXPECT_EQ(got.id, c.id);
    EXPECT_EQ(got.error, c.error);
  }
}

TEST(EventStreamOverHttp, FragmentsArriveAsTheirChunksDoAndDoneNeedsNoEndOfBody) {
  FakeStudio studio;
  Answer a = Answer::events({R"({"delta":"first"})", R"({"delta":"second"})",
                             R"({"done":true,"id":"t-9"})"},
                            0);
  // The test asks for a gap of 400 ms, which leaves 300 ms of slack if the first fragment is timed
  // late. A reader that gathered the whole answer first would deliver both almost together.
  a.chunks[1].delayMs = 700;
  // The server keeps the connection open after the last event, as a slow
  // proxy might: the reader must stop at done, not wait for the end.
  a.hangAfterChunks = true;
  studio.on("GET", "/stream", a);

  // Declared after studio and so destroyed before it, which closes the held connection while the
  // server still exists.
  StreamFetch fetch(studio, "/stream");
  std::vector<Clock::time_point> at;
  auto r = wire::ReadTurnWithProgress(
      fetch.reader(), [&](std::string_view) { at.push_back(Clock::now()); }, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "t-9");
  ASSERT_EQ(at.size(), 2u);
  // The first fragment was delivered before the delayed chunk was even written.
  EXPECT_GE(at[1] - at[0], std::chrono::milliseconds(400));
}

TEST(EventStreamOverHttp, ReadTurnTurnsPhasesIntoTheContextsProgressLines) {
  FakeStudio studio;
  studio.on("GET", "/stream",
            Answer::events({R"({"phase":"queued"})", R"({"phase":"running"})",
                            R"({"delta":"ok"})", R"({"done":true})"},
                           10));
  std::vector<std::string> lines;
  wire::QueueProgressHook hook = [&](std::string_view line) { lines.emplace_back(line); };
  // readTurn takes no phase callback; it finds the hook in the context under this key.
  base::Context ctx = base::Context::background().withValue(wire::queueProgressKey, hook);

  StreamFetch fetch(studio, "/stream");
  std::string text;
  auto r = wire::readTurn(ctx, fetch.reader(), [&](std::string_view f) { text += f; });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(text, "ok");
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(wire::kQueuedLine),
                                              std::string(wire::kRunningLine)}));
}

}  // namespace
}  // namespace varnu::testing
