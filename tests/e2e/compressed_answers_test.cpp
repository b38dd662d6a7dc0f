// Compressed Studio answers through the built binary: every encoding the
// client asks for is decoded, and an answer that decompresses far past the
// caller's limit fails as an oversized plain answer does, without the process
// ever holding what it would decompress to.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <map>
#include <string>

#include "support/fake_studio.h"
#include "support/fixtures.h"
#include "support/runner.h"

namespace varnu::testing {
namespace {

const char* const kEncodings[] = {"gzip", "br", "zstd"};

// What the bombs decompress to, and a peak far below it that the process
// must stay under.
constexpr size_t kBombBytes = size_t{256} << 20;
#if defined(__SANITIZE_ADDRESS__)
#define VARNU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNU_ASAN 1
#endif
#endif
#ifdef VARNU_ASAN
// The sanitizer's shadow memory and quarantine roughly double a process's
// footprint; the bound still sits far below the bomb.
constexpr long kMaxPeakKiB = 192 * 1024;
#else
constexpr long kMaxPeakKiB = 64 * 1024;
#endif

Answer encoded(Answer a, std::string_view encoding) {
  if (encoding != "identity") a.headers.emplace_back("Content-Encoding", std::string(encoding));
  return a;
}

// The largest resident set of any child waited for so far, in KiB: an upper
// bound of the last one's.
long childrenPeakKiB() {
  rusage usage{};
  EXPECT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  return usage.ru_maxrss;
}

class CompressedAnswers : public ::testing::Test {
 protected:
  RunResult run(std::vector<std::string> args) {
    return runVarnu(
        {.args = std::move(args),
         .cwd = project.path(),
         .env = home.env({{"VARNU_TOKEN", kToken}, {"VARNU_SERVER", studio.origin()}})});
  }

  FakeStudio studio;
  HomeFixture home;
  ProjectFixture project;
};

TEST_F(CompressedAnswers, EveryOfferedEncodingIsDecoded) {
  const std::string models = R"([{"id":"abc","name":"Fast","location":"EU"}])";
  const std::string events =
      "data: {\"delta\":\"Hel\"}\n\ndata: {\"delta\":\"lo\",\"done\":true}\n\n";
  for (const char* encoding : kEncodings) {
    SCOPED_TRACE(encoding);
    studio.on("GET", "/api/models", encoded(Answer::json(compressed(encoding, models)), encoding));
    studio.on("POST", "/api/complete",
              encoded(Answer::sse({{compressed(encoding, events)}}), encoding));
    RunResult listed = run({"models"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, "abc     Fast (EU)\n");
    RunResult asked = run({"ask", "hi"});
    EXPECT_EQ(asked.exitCode, 0) << asked.err;
    EXPECT_EQ(asked.out, "Hello\n");
  }
  EXPECT_EQ(studio.requests().at(0).header("Accept-Encoding"), "deflate, gzip, br, zstd");
}

TEST_F(CompressedAnswers, BombsFailLikeOversizedAnswersWithinBoundedMemory) {
  // The models list may hold 65,536 bytes, an event-stream line 262,144.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string method, path;
    std::string head;
    size_t plainFill;  // an uncompressed answer just over the limit
    std::string error;
  } cases[] = {
      {"models list", {"models"}, "GET", "/api/models", "[", 70000,
       "varnu: invalid JSON: parse error at line 1, column 65537: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal\n"},
      {"event stream line", {"ask", "hi"}, "POST", "/api/complete", "data: ", 270000,
       "varnu: event stream line too long\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    studio.on(c.method, c.path,
              Answer::raw(200, "text/plain", c.head + std::string(c.plainFill, ' ')));
    RunResult plain = run(c.args);
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_EQ(plain.err, c.error);
    for (const char* encoding : kEncodings) {
        SCOPED_TRACE(encoding);
      const std::string bomb = compressed(encoding, c.head, kBombBytes);
      ASSERT_LT(bomb.size(), size_t{1} << 20);
      studio.on(c.method, c.path, encoded(Answer::raw(200, "text/plain", bomb), encoding));
      RunResult r = run(c.args);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, plain.out);
      EXPECT_EQ(r.err, plain.err);
      EXPECT_LT(childrenPeakKiB(), kMaxPeakKiB);
    }
  }
}

}  // namespace
}  // namespace varnu::testing
