/*
 * Checks that a project export reaches disk whole or not at all. Each test sets up a FakeStudio
 * answer and an empty temporary directory, calls DownloadProjectExport, then looks at the result,
 * the file's content and the names left in the directory. The destination is tested at two
 * moments: before the request is sent, and again when the finished download takes its name. The
 * later tests use request hooks, delays and threads to get between those two moments.
 */
#include "studio/project_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/fake_studio.h"
#include "support/fixtures.h"

namespace varnu::studio {
namespace {

using testing::Answer;
using testing::Chunk;
using testing::FakeStudio;
using testing::kToken;
using testing::TempDir;

Connection connectionTo(const FakeStudio& studio) {
  return {.Server = studio.origin(), .Token = kToken};
}

// The names in `dir`, to show that nothing (no temporary file) was left.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // directory_iterator gives entries in no set order, so they are sorted to allow comparison with
  // a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// A JSON answer streamed with a declared length (or chunked, with -1).
Answer streamedJson(std::vector<Chunk> chunks, long long declaredLength, bool hang = false) {
  // Starts from the event-stream answer because it can send its body in chunks; the headers are
  // then replaced whole, so the answer is labelled as JSON.
  Answer a = Answer::sse(std::move(chunks));
  a.headers = {{"Content-Type", "application/json"}};
  a.declaredLength = declaredLength;
  // Keeps the connection open after the last chunk, so the client sees neither more data nor an
  // end.
  a.hangAfterChunks = hang;
  return a;
}

const std::string kExport = R"({"project":{"id":"p1"},"chats":[]})";

TEST(DownloadProjectExport, WritesTheFileAndReturnsItsAbsolutePath) {
  FakeStudio studio;
  TempDir dir;
  Answer answer = Answer::json(kExport);
  // The media type matches without regard to case and may carry a well-formed parameter. Indexing
  // headers[0] relies on Content-Type being the first header that Answer::json sets.
  answer.headers[0].second = "Application/JSON; charset=utf-8";
  studio.on("GET", "/api/sync/export", answer);
  // No directory "sub" exists, so the path has to be simplified before it is used; the result is
  // the simplified form.
  auto saved = DownloadProjectExport(connectionTo(studio), base::Context::background(),
                                     dir.path() + "/sub/../export.json");
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, dir.path() + "/export.json");
  EXPECT_EQ(testing::readFile(*saved), kExport);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"export.json"});
  ASSERT_EQ(studio.requests().size(), 1u);
  EXPECT_EQ(studio.requests()[0].header("Accept"), "application/json");
  // With identity coding, the declared length counts the same bytes that end up in the file.
  EXPECT_EQ(studio.requests()[0].header("Accept-Encoding"), "identity");
}

TEST(DownloadProjectExport, AnExistingDestinationIsRefusedUnsent) {
  FakeStudio studio;
  TempDir dir;
  studio.on("GET", "/api/sync/export", Answer::json(kExport));
  testing::writeFile(dir.path() + "/old.json", "keep");
  // The link points at nothing, so a check that follows links would call the name free. The link
  // itself must count as an existing destination.
  ASSERT_EQ(::symlink("missing-target", (dir.path() + "/link.json").c_str()), 0);
  for (const char* name : {"old.json", "link.json"}) {
    SCOPED_TRACE(name);
    auto saved = DownloadProjectExport(connectionTo(studio), base::Context::background(),
                                       dir.path() + "/" + name);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "the export destination already exists");
  }
  // Neither name led to a request, so the refusal came before anything was sent.
  EXPECT_TRUE(studio.requests().empty());
  EXPECT_EQ(testing::readFile(dir.path() + "/old.json"), "keep");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"link.json", "old.json"}));
}

TEST(DownloadProjectExport, FaultyAnswersLeaveNoFile) {
  FakeStudio studio;
  TempDir dir;
  const std::string invalid = "Studio returned an invalid export";
  Answer wrongType = Answer::json(kExport);
  wrongType.headers[0].second = "application/jsonx";
  Answer badParameter = Answer::json(kExport);
  badParameter.headers[0].second = "application/json; charset";
  // In "too long" the declared length is 64 MiB plus one byte (67,108,864 + 1) and the body then
  // hangs, so the header alone has to settle it. In "short body" 34 of 1000 promised bytes arrive,
  // which gets its own message. For a server error, the text comes from the answer's "error"
  // field.
  struct Case {
    std::string name;
    Answer answer;
    std::string message;
  } cases[] = {
      {"no length", streamedJson({{kExport}}, -1), invalid},
      {"wrong type", wrongType, invalid},
      {"bad parameter", badParameter, invalid},
      {"html", Answer::raw(200, "text/html", kExport), invalid},
      {"empty", Answer::json(""), invalid},
      {"too long", streamedJson({{"{"}}, 67108865, /*hang=*/true), invalid},
      {"short body", streamedJson({{kExport}}, 1000), "the export download was incomplete"},
      {"server error", Answer::json(R"({"error":"export failed"})", 500), "export failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every round uses the same destination. That works only while each failure leaves no file;
    // otherwise the next round would stop at the existence check.
    studio.on("GET", "/api/sync/export", c.answer);
    auto saved = DownloadProjectExport(connectionTo(studio), base::Context::background(),
                                       dir.path() + "/export.json");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), c.message);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{});
  }
}

TEST(DownloadProjectExport, ADestinationMadeMeanwhileIsNotReplaced) {
  FakeStudio studio;
  TempDir dir;
  const std::string target = dir.path() + "/export.json";
  studio.on("GET", "/api/sync/export", Answer::json(kExport));
  // The hook runs once the request has arrived, which is after the first existence check. The file
  // therefore appears between that check and the moment the download takes its name.
  studio.onRequest([&](const testing::RecordedRequest&) { testing::writeFile(target, "mine"); });
  auto saved = DownloadProjectExport(connectionTo(studio), base::Context::background(), target);
  ASSERT_FALSE(saved);
  // This is the system's wording from the final step, not the "already exists" message of the
  // early check. Only part of it is matched, as the rest may vary.
  EXPECT_NE(saved.error().message().find("File exists"), std::string::npos)
      << saved.error().message();
  EXPECT_EQ(testing::readFile(target), "mine");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"export.json"});
}

TEST(DownloadProjectExport, CancellationWhileDownloadingLeavesNothing) {
  FakeStudio studio;
  TempDir dir;
  // Five of 1000 bytes arrive and then nothing, so the download is still waiting when the
  // cancellation comes.
  studio.on("GET", "/api/sync/export", streamedJson({{"{\"a\":"}}, 1000, /*hang=*/true));
  base::Context ctx = base::Context::background().withCancel();
  // Filled in by the thread and read only after join, so it needs no lock.
  std::optional<base::Result<std::string>> saved;
  std::thread download([&] {
    saved = DownloadProjectExport(connectionTo(studio), ctx, dir.path() + "/export.json");
  });
  while (studio.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The recorded request shows only that the server was reached; the pause lets the client get on
  // to reading the body.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ctx.cancel();
  download.join();
  ASSERT_TRUE(saved.has_value());
  ASSERT_FALSE(*saved);
  // Checks the kind of error, so that a cancellation is not reported as an incomplete download.
  EXPECT_TRUE(base::errorIs(saved->error(), base::ErrorKind::kCanceled))
      << saved->error().message();
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{});
}

TEST(DownloadProjectExport, OfTwoRacingDownloadsOneWinsAndTheOtherReplacesNothing) {
  FakeStudio studio;
  TempDir dir;
  const std::string target = dir.path() + "/export.json";
  // Both pass the existence check before either answer comes.
  Answer slow = Answer::json(kExport);
  // The delays fix the winner: the first answer comes after 300 ms and the second after 600 ms, so
  // the first download has time to place its file before the second one tries.
  slow.delayMs = 300;
  Answer slower = Answer::json(R"({"second":true})");
  slower.delayMs = 600;
  studio.onSequence("GET", "/api/sync/export", {slow, slower});
  std::optional<base::Result<std::string>> first, second;
  std::thread a([&] {
    first = DownloadProjectExport(connectionTo(studio), base::Context::background(), target);
  });
  while (studio.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Started only after the first request was recorded, so that onSequence gives the slow answer to
  // the first download and the slower one to the second.
  std::thread b([&] {
    second = DownloadProjectExport(connectionTo(studio), base::Context::background(), target);
  });
  a.join();
  b.join();
  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_TRUE(*first) << first->error().message();
  ASSERT_FALSE(*second);
  EXPECT_NE(second->error().message().find("File exists"), std::string::npos)
      << second->error().message();
  // The losing download carried a different body, so this shows whose bytes were kept.
  EXPECT_EQ(testing::readFile(target), kExport);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"export.json"});
}

}  // namespace
}  // namespace varnu::studio
