/*
 * Runs HttpClient against a FakeStudio server and checks what a reader of the response sees. A
 * test registers an Answer for a path, sends a request, and compares the bytes and the error it
 * ended with, mostly through fetch, which drains the body into a Fetched. The compression tests
 * register a new answer under the same path for each encoding, so the order of server.on and fetch
 * matters. Expected messages are put together from server.origin(), because the client names the
 * full URL in its errors.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/quote.h"
#include "support/fake_studio.h"

namespace varnu::net {
namespace {

using testing::Answer;
using testing::FakeStudio;

const char* const kEncodings[] = {"identity", "gzip", "br", "zstd"};

// Only labels the body, it does not compress it: the caller passes bytes already in that encoding.
// An identity answer carries no Content-Encoding header at all.
Answer encodedAnswer(std::string_view encoding, std::string body) {
  Answer a = Answer::raw(200, "text/plain", std::move(body));
  if (encoding != "identity") a.headers.emplace_back("Content-Encoding", std::string(encoding));
  return a;
}

// What a reader got from one GET: the bytes, and the error it ended with.
struct Fetched {
  std::string body;
  std::string error;  // empty when the body ended normally
  base::ErrorKind kind = base::ErrorKind::kNone;
};

// Reads to the end or to the first error. Bytes that arrived before an error stay in the body, so
// a test can check how much was delivered ahead of the failure.
Fetched fetch(HttpClient& client, const std::string& url, BodyLimits limits,
              size_t readSize = 16384) {
  Fetched f;
  HttpRequest req{.method = "GET", .url = url, .limits = limits};
  auto resp = client.send(base::Context::background(), req);
  // A failed send fills in the message but leaves the kind at kNone; a test that expects another
  // kind therefore also shows that the failure came from a read.
  if (!resp) {
    f.error = resp.error().message();
    return f;
  }
  std::string buf(readSize, '\0');
  for (;;) {
    auto n = (*resp)->read(buf.data(), buf.size());
    if (!n) {
      f.error = n.error().message();
      f.kind = n.error().kind();
      return f;
    }
    // Zero bytes mean the end of the body, so the error stays empty.
    if (*n == 0) return f;
    // Only the first n bytes belong to this read; the rest of the buffer may still hold an earlier
    // one.
    f.body.append(buf, 0, *n);
  }
}

// The compressed size differs from encoding to encoding while the expected bytes and messages stay
// the same, which shows that the limits count decoded bytes.
TEST(HttpClient, LimitsApplyToTheDecodedBytesAndStopTheTransfer) {
  const size_t limit = 4096;
  // A bomb: 64 MiB after decoding, a few kilobytes before.
  const size_t huge = size_t{64} << 20;
  // Both lines have exactly 4096 bytes before the line feed: 4096 letters in the first, 4095
  // letters and the carriage return in the second. So the carriage return counts towards the limit
  // and the line feed does not. Together they are 8194 bytes.
  const std::string lines = std::string(limit, 'a') + "\n" + std::string(limit - 1, 'b') + "\r\n";
  struct Case {
    std::string name;
    std::string head;
    size_t fillCount;
    BodyLimits limits;
    // A failing case keeps one byte more than the limit allows: 4097 for the body bomb, 8194 +
    // 4097 = 12291 for the line bomb after the short lines, 2 + 4097 = 4099 after "x\n".
    size_t kept;  // bytes the reader gets
    std::string error;
    base::ErrorKind kind;
  } cases[] = {
      {"body of exactly the limit", "", limit, {.body = limit}, limit, "", {}},
      {"body bomb", "", huge, {.body = limit}, limit + 1,
       "response body larger than 4096 bytes", base::ErrorKind::kNone},
      {"lines of exactly the limit", lines, 0, {.line = limit}, lines.size(), "", {}},
      {"line bomb after short lines", lines, huge, {.line = limit}, lines.size() + limit + 1,
       "response line longer than 4096 bytes", base::ErrorKind::kLineTooLong},
      {"the line limit comes first", "x\n", huge, {.body = 3 * limit, .line = limit},
       2 + limit + 1, "response line longer than 4096 bytes", base::ErrorKind::kLineTooLong},
  };
  FakeStudio server;
  // One client serves all cases, so a transfer cut off by a limit is followed by further requests
  // that must still work.
  HttpClient client;
  for (const char* encoding : kEncodings) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(encoding) + ": " + c.name);
      // Uncompressed, a megabyte shows the limit as well.
      const size_t fill =
          std::string_view(encoding) == "identity" ? std::min(c.fillCount, size_t{1} << 20)
                                                   : c.fillCount;
      server.on("GET", "/body",
                encodedAnswer(encoding, testing::compressed(encoding, c.head, fill, 'a')));
      Fetched f = fetch(client, server.origin() + "/body", c.limits);
      // Builds no more filler than the reader can get, instead of 64 MiB. The line bomb gives 8194
      // + 12291 bytes here, which substr then cuts to the 12291 kept.
      const std::string whole = c.head + std::string(std::min(c.fillCount, c.kept), 'a');
      EXPECT_EQ(f.body.size(), c.kept);
      EXPECT_TRUE(f.body == whole.substr(0, c.kept));
      EXPECT_EQ(f.error, c.error.empty()
                             ? ""
                             : "GET " + base::quote(server.origin() + "/body") + ": " + c.error);
      EXPECT_EQ(f.kind, c.kind);
    }
  }
}

TEST(HttpClient, ASlowReaderGetsEveryByteOfABodyThatOutrunsIt) {
  // Numbered lines compress well but not absurdly: the transfer runs far
  // ahead of a reader taking a kilobyte at a time and must wait for it.
  std::string text;
  // The size is checked before each append, so the text ends with a whole line at or just past 8
  // MiB.
  for (int i = 0; text.size() < (size_t{8} << 20); ++i) {
    text += "line " + std::to_string(i) + " of a long answer\n";
  }
  FakeStudio server;
  HttpClient client;
  for (const char* encoding : kEncodings) {
    SCOPED_TRACE(encoding);
    server.on("GET", "/long", encodedAnswer(encoding, testing::compressed(encoding, text)));
    // A line has fewer than 64 bytes, so the line limit passes only if its count starts again at
    // each line feed. Reads of 1000 bytes take more than 8000 calls to drain the body.
    Fetched f = fetch(client, server.origin() + "/long", {.line = 64}, 1000);
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.body.size(), text.size());
    // EXPECT_EQ would put both texts, 8 MiB each, into the failure message.
    EXPECT_TRUE(f.body == text);
  }
}

TEST(HttpClient, ABodyThatExpandsTooFarWhilePausedFailsClearly) {
  // Short lines, so no limit stops it: 256 MiB from a few kilobytes. While
  // the transfer waits for the reader, libcurl keeps decoding the network
  // read in hand into a buffer of its own, and gives up at 64 MiB.
  FakeStudio server;
  HttpClient client;
  server.on("GET", "/lines",
            encodedAnswer("zstd", testing::compressed("zstd", "", 256 << 20, '\n')));
  Fetched f = fetch(client, server.origin() + "/lines", {.line = 64});
  EXPECT_EQ(f.error, "GET " + base::quote(server.origin() + "/lines") +
                         ": compressed response body expands faster than it is read");
  // How much the reader got before the failure depends on timing, so only the upper bound is
  // fixed.
  EXPECT_LT(f.body.size(), size_t{256} << 20);
}

TEST(HttpClient, SendsThePathExactlyAsBuilt) {
  FakeStudio server;
  // With its dot segments resolved this path would shrink to "/", and neither the answer's path
  // nor the recorded one would match.
  HttpClient client;
  // Dot segments are names here, not steps: nothing is removed or merged.
  const std::string path = "/a/./b/../../c/..";
  server.on("GET", path, Answer::json("[]"));
  Fetched f = fetch(client, server.origin() + path, {});
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(f.body, "[]");
  // Must be an ASSERT, since the next line indexes the first request.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, path);
}

TEST(HttpClient, ABodyShorterThanDeclaredEndsWithItsOwnKind) {
  FakeStudio server;
  HttpClient client;
  Answer shortBody = Answer::sse({{"{\"a\":"}});
  // The body has 5 bytes, so the connection ends 95 bytes before the declared length.
  shortBody.declaredLength = 100;
  server.on("GET", "/short", shortBody);
  Fetched f = fetch(client, server.origin() + "/short", {});
  EXPECT_EQ(f.body, "{\"a\":");
  EXPECT_EQ(f.kind, base::ErrorKind::kShortBody) << f.error;
}

TEST(HttpClient, AHeaderBlockTooLargeIsNamed) {
  auto withHeaders = [](size_t count, size_t size) {
    Answer a = Answer::json("[]");
    for (size_t i = 0; i < count; ++i) {
      a.headers.emplace_back("X-Filler-" + std::to_string(i), std::string(size, 'h'));
    }
    return a;
  };
  FakeStudio server;
  HttpClient client;
  const std::string url = server.origin() + "/big";
  const std::string tooLarge = "GET " + base::quote(url) + ": response header too large";
  // The total alone does not decide: 200 KiB of values fail as one line but pass as five lines of
  // 40 KiB, while seven such lines, 280 KiB, fail again.
  struct Case {
    std::string name;
    Answer answer;
    std::string error;
  } cases[] = {
      {"one line over what libcurl takes", withHeaders(1, 200 * 1024), tooLarge},
      {"many lines over the block limit", withHeaders(7, 40 * 1024), tooLarge},
      {"many lines within the block limit", withHeaders(5, 40 * 1024), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("GET", "/big", c.answer);
    // Calls send directly, because the header block is judged before there is a body to read.
    auto resp = client.send(base::Context::background(), HttpRequest{.method = "GET", .url = url});
    if (c.error.empty()) {
      ASSERT_TRUE(resp) << resp.error().message();
      EXPECT_EQ((*resp)->status(), 200);
      // Index 4 is the last of the five fillers, so the block arrived to its end. The lower-case
      // name also shows that the lookup ignores case.
      EXPECT_EQ((*resp)->header("x-filler-4"), std::string(40 * 1024, 'h'));
      continue;
    }
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().message(), c.error);
  }
}

}  // namespace
}  // namespace varnu::net
