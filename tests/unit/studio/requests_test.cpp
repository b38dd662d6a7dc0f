/*
 * Checks the HTTP layer under the Studio calls: which headers each path gets, how failed answers
 * turn into typed errors, the size limits in both directions, and how streams deliver, finish,
 * time out and cancel. Tests script a FakeStudio, call getJSON, stream, Complete or savedTurn, and
 * then read the recorded requests, where an empty record proves that a refusal happened before
 * sending. Helpers build bodies of an exact byte size so that limits are tested at the last size
 * that fits and one byte beyond. The streaming tests also share state between the server's wait,
 * the fragment callback and a second thread, so their order of steps matters.
 */
#include "studio/requests.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "support/fake_studio.h"
#include "support/fixtures.h"

namespace varnu::studio {
namespace {

using testing::Answer;
using testing::Chunk;
using testing::FakeStudio;
using testing::RecordedRequest;

using testing::kToken;

Connection connectionTo(const FakeStudio& studio) {
  return {.Server = studio.origin(), .Token = kToken};
}

// Sets an environment variable for the life of the object.
using testing::ScopedEnv;

// The names of the headers the program chose, as the server received them:
// everything but what HTTP itself needs.
std::set<std::string> ourHeaderNames(const RecordedRequest& r) {
  // A set, so a header that arrived twice shows up once. Names are kept in the case in which they
  // were received, which lets the comparison catch a wrongly cased name.
  std::set<std::string> names;
  for (const auto& [name, value] : r.headers) {
    if (name == "Host" || name == "Content-Length") continue;
    // Added by the transport for transparent decompression.
    if (name == "Accept-Encoding" && r.path != "/api/sync/export") continue;
    // Accept-Encoding gets this far for the export path alone, where the client sets the header
    // itself.
    names.insert(name);
  }
  return names;
}

// Frames each text as one server-sent event: a "data: " line closed by a blank line, so "x"
// becomes "data: x" and two line breaks. Texts must not contain line breaks themselves, as the
// rest would no longer belong to the data line.
std::string events(std::vector<std::string> data) {
  std::string out;
  for (const auto& d : data) out += "data: " + d + "\n\n";
  return out;
}

// The rest of each word is lowered, so "RunPod" becomes "Runpod", the spelling the header checks
// below expect. In "x-1a" the second word starts with a digit and its letter stays small. An empty
// first word is allowed, as in "-x". A name with a space is not a valid header name and comes back
// untouched.
TEST(CanonicalHeaderName, UpperCasesEachDashSeparatedWord) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"content-type", "Content-Type"},
      {"Varnu-RunPod-Queue", "Varnu-Runpod-Queue"},
      {"ACCEPT", "Accept"},
      {"x-1a", "X-1a"},
      {"-x", "-X"},
      {"bad header", "bad header"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(canonicalHeaderName(c.in), c.out);
  }
}

// The calls run in the same order as the expected table, since the two are compared by index.
// Comparing whole sets of names also catches a header that should not be there.
TEST(Request, ServerSeesExactlyTheHeadersOfEachPath) {
  FakeStudio studio;
  Connection conn = connectionTo(studio);
  const std::string done = events({R"({"done":true,"id":"c1"})"});
  studio.on("GET", "/api/models", Answer::json("[]"));
  studio.on("GET", "/api/sync/export", Answer::json("{}"));
  for (const char* path : {"/api/complete", "/api/sync/turn", "/api/sync/chats/c1/retry",
                           "/api/sync/chats/search"}) {
    studio.on("POST", path, Answer::sse({{done}}));
  }
  base::Context ctx = base::Context::background();
  auto noFragments = [](std::string_view) {};

  std::vector<wire::Model> models;
  ASSERT_TRUE(getJSON(conn, ctx, "/api/models", kModelsLimit, models));
  wire::Project exported;
  ASSERT_TRUE(getJSON(conn, ctx, "/api/sync/export", 1024, exported));
  wire::Request req{.Prompt = "hi", .Model = "local", .Mode = "code"};
  ASSERT_TRUE(stream(conn, ctx, "/api/complete", noFragments, req));
  ASSERT_TRUE(stream(conn, ctx, "/api/sync/turn", noFragments, req));
  ASSERT_TRUE(stream(conn, ctx, "/api/sync/chats/c1/retry", noFragments, req));
  ASSERT_TRUE(stream(conn, ctx, "/api/sync/chats/search", noFragments, req));

  using Names = std::set<std::string>;
  // The chat search gets neither Accept nor the queue header although it goes through stream as
  // well, so the choice depends on the path and not on the function called.
  const Names streamed = {"Authorization", "Content-Type", "Accept", "Varnu-Runpod-Queue"};
  Names complete = streamed;
  complete.insert({"Varnu-Edit-Format", "Varnu-Edit-Matches"});
  struct Expected {
    std::string path;
    Names names;
  } expected[] = {
      {"/api/models", {"Authorization"}},
      {"/api/sync/export", {"Authorization", "Accept", "Accept-Encoding"}},
      {"/api/complete", complete},
      {"/api/sync/turn", streamed},
      {"/api/sync/chats/c1/retry", streamed},
      {"/api/sync/chats/search", {"Authorization", "Content-Type"}},
  };
  std::vector<RecordedRequest> seen = studio.requests();
  // Must stop the test on a mismatch, because the loop uses the index of seen to read expected.
  ASSERT_EQ(seen.size(), std::size(expected));
  for (size_t i = 0; i < seen.size(); ++i) {
    const RecordedRequest& r = seen[i];
    SCOPED_TRACE(r.path);
    EXPECT_EQ(r.path, expected[i].path);
    EXPECT_EQ(ourHeaderNames(r), expected[i].names);
    EXPECT_EQ(r.header("Authorization"), "Bearer " + kToken);
    EXPECT_FALSE(r.hasHeader("User-Agent"));
    EXPECT_FALSE(r.hasHeader("Expect"));
  }
  EXPECT_EQ(seen[1].header("Accept"), "application/json");
  // Asks for an uncompressed export; the other paths leave this header to the transport.
  EXPECT_EQ(seen[1].header("Accept-Encoding"), "identity");
  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_EQ(seen[2].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[2].header("Accept"), "text/event-stream");
  EXPECT_EQ(seen[2].header("Varnu-Runpod-Queue"), "allow-cold");
  EXPECT_EQ(seen[2].header("Varnu-Edit-Format"), "exact-text-v1");
  EXPECT_EQ(seen[2].header("Varnu-Edit-Matches"), "multiple");
  // ourHeaderNames leaves Content-Length out, so its value is checked here.
  EXPECT_EQ(seen[2].header("Content-Length"), std::to_string(seen[2].body.size()));
  // Fields that were not set add no keys to the body.
  EXPECT_EQ(seen[2].body, R"({"prompt":"hi","model":"local","mode":"code"})");
}

// The server's "error" text is used when it is a non-empty string of acceptable length, with the
// key in either case and even with words after the object. An empty text, a number, 20,000
// characters, an HTML page or an empty body give "server returned HTTP" and the status instead. A
// redirect is handled as one more failed answer.
TEST(Request, NonSuccessAnswersBecomeResponseErrors) {
  FakeStudio studio;
  Connection conn = connectionTo(studio);
  Answer redirect = Answer::raw(302, "text/html", "<a href=/elsewhere>moved</a>");
  redirect.headers.emplace_back("Location", studio.origin() + "/elsewhere");
  Answer redirectWithMessage = redirect;
  // Replaces the content type, which has to be the first header here; Location was appended after
  // it.
  redirectWithMessage.headers[0].second = "application/json";
  redirectWithMessage.body = R"({"error":"moved for good"})";
  const std::string longMessage(20000, 'x');
  struct Case {
    Answer answer;
    int status;
    std::string message;
  } cases[] = {
      {redirect, 302, "server returned HTTP 302"},
      {redirectWithMessage, 302, "moved for good"},
      {Answer::json(R"({"error":"token revoked"})", 401), 401, "token revoked"},
      {Answer::json(R"({"Error":"case does not matter","other":1})", 403), 403,
       "case does not matter"},
      {Answer::json(R"({"error":"first"} trailing words)", 409), 409, "first"},
      {Answer::json(R"({"error":""})", 400), 400, "server returned HTTP 400"},
      {Answer::json(R"({"error":7})", 400), 400, "server returned HTTP 400"},
      {Answer::json(R"({"error":")" + longMessage + R"("})", 413), 413,
       "server returned HTTP 413"},
      {Answer::raw(500, "text/html", "<html><body>Internal error</body></html>"), 500,
       "server returned HTTP 500"},
      {Answer::raw(503, "", ""), 503, "server returned HTTP 503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    studio.on("GET", "/api/models", c.answer);
    // Gives the redirect target a good answer, so a client that followed it would succeed and fail
    // the checks below.
    studio.on("GET", "/elsewhere", Answer::json("[]"));
    studio.clearRequests();
    std::vector<wire::Model> models;
    base::Status s = getJSON(conn, base::Context::background(), "/api/models", kModelsLimit,
                             models);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.message);
    // Callers can branch on the status through the typed error, without parsing the message.
    const responseError* r = base::errorAs<responseError>(s.error());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->message, c.message);
    EXPECT_EQ(studio.requests().size(), 1u);  // a redirect is not followed
  }
}

// A JSON list of texts whose encoding is exactly `size` bytes.
std::string listOfSize(size_t size) {
  // The brackets and quotes take four bytes, so size must be at least 4: a smaller value would
  // wrap round in the unsigned subtraction.
  std::string body = "[\"" + std::string(size - 4, 'a') + "\"]";
  EXPECT_EQ(body.size(), size);
  return body;
}

TEST(GetJSON, ReadsAtMostTheLimit) {
  FakeStudio studio;
  Connection conn = connectionTo(studio);
  const size_t limit = 65536;
  studio.onSequence("GET", "/api/list",
                    {Answer::json(listOfSize(limit)), Answer::json(listOfSize(limit + 1))});
  std::vector<std::string> list;
  ASSERT_TRUE(getJSON(conn, base::Context::background(), "/api/list", limit, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].size(), limit - 4);

  // One byte over the limit is reported as invalid JSON, not as an error of its own kind for size.
  base::Status over = getJSON(conn, base::Context::background(), "/api/list", limit, list);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), base::ErrorKind::kInvalidJSON);
}

// A request whose compact encoding is exactly `size` bytes.
wire::Request requestOfSize(size_t size, std::vector<wire::Message> history = {}) {
  // Measures the encoding with an empty prompt and fills the rest with p, which takes one byte
  // each because it needs no escaping. The bare request, history included, must not be larger than
  // size, since the difference is unsigned. The last check confirms that the prompt grew the
  // encoding by exactly that much.
  wire::Request req{.Model = "local", .Mode = "code", .History = std::move(history)};
  size_t bare = encodeRequest(req).size();
  EXPECT_LE(bare, size);
  req.Prompt.assign(size - bare, 'p');
  EXPECT_EQ(encodeRequest(req).size(), size);
  return req;
}

TEST(Stream, SendsUpToTheRequestLimitAndRefusesMoreUnsent) {
  FakeStudio studio;
  Connection conn = connectionTo(studio);
  studio.on("POST", "/api/sync/turn", Answer::events({R"({"delta":"ok","done":true,"id":"t1"})"}));
  auto fits = stream(conn, base::Context::background(), "/api/sync/turn",
                     [](std::string_view) {}, requestOfSize(kMaxRequestBytes));
  ASSERT_TRUE(fits);
  EXPECT_EQ(*fits, "t1");
  ASSERT_EQ(studio.requests().size(), 1u);
  EXPECT_EQ(studio.requests()[0].body.size(), 131072u);

  studio.clearRequests();
  auto over = stream(conn, base::Context::background(), "/api/sync/turn",
                     [](std::string_view) {}, requestOfSize(kMaxRequestBytes + 1));
  // The limit of 131,072 bytes is inclusive. One byte more fails with an error that callers can
  // recognise by its kind, and the empty record shows that the request was not sent.
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "request too large. Select fewer files or a shorter prompt");
  EXPECT_TRUE(base::errorIs(over.error(), base::ErrorKind::kRequestTooLarge));
  EXPECT_TRUE(studio.requests().empty());
}

// Five messages shrink to three and then to one, so what remains still starts with a user message.
// The single message left is not dropped: in the last case the request would fit without it, yet
// the call fails and sends nothing.
TEST(Complete, DropsTheOldestHistoryPairsUntilTheRequestFits) {
  FakeStudio studio;
  Connection conn = connectionTo(studio);
  studio.on("POST", "/api/complete", Answer::events({R"({"delta":"ok"})", R"({"done":true})"}));
  std::vector<wire::Message> history;
  for (int i = 1; i <= 5; ++i) {
    // Odd numbers are the user's and even ones the assistant's. The number in front makes each
    // message distinct, so the comparison shows which ones were kept.
    history.push_back({.Role = i % 2 ? "user" : "assistant",
                       .Content = "m" + std::to_string(i) + std::string(4500, '.')});
  }
  auto lastOf = [&](size_t n) {
    return std::vector<wire::Message>(history.end() - static_cast<long>(n), history.end());
  };
  // The prompt is sized so that the request fits exactly with the last
  // `keep` messages (plus `extra` bytes, which makes even that too large).
  struct Case {
    size_t keep;
    size_t extra;
    size_t sentHistory;  // 0: nothing is sent
  } cases[] = {{3, 0, 3}, {1, 0, 1}, {1, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep * 10 + c.extra);
    studio.clearRequests();
    // The order matters: the prompt is sized against the messages meant to survive, then made
    // longer by extra, and only then does the full history go in.
    wire::Request req = requestOfSize(kMaxRequestBytes, lastOf(c.keep));
    req.Prompt.append(c.extra, 'p');
    req.History = history;
    // Confirms that the full history does not fit. With three messages kept, the two older ones
    // add 9,067 bytes, commas included, which gives 140,139.
    ASSERT_GT(encodeRequest(req).size(), 140000u);
    std::string answer;
    base::Status s = Complete(conn, base::Context::background(),
                              [&](std::string_view f) { answer += f; }, req);
    EXPECT_EQ(req.History.size(), 5u);  // the caller's record is unchanged
    std::vector<RecordedRequest> seen = studio.requests();
    if (c.sentHistory == 0) {
      ASSERT_FALSE(s);
      EXPECT_TRUE(base::errorIs(s.error(), base::ErrorKind::kRequestTooLarge));
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(answer, "ok");
    ASSERT_EQ(seen.size(), 1u);
    wire::Request sent;
    ASSERT_TRUE(base::decodeJson(seen[0].body, sent));
    EXPECT_EQ(sent.History, lastOf(c.sentHistory));
    // The kept messages fill the limit exactly, so dropping a further pair would show as a smaller
    // body.
    EXPECT_EQ(seen[0].body.size(), 131072u);
  }
}

// A stream that ends with done but without an id is a failure here, because the id is the proof
// that the turn was saved. Complete accepts the same ending.
TEST(SavedTurn, RequiresTheTurnIdentifier) {
  FakeStudio studio;
  Connection conn = connectionTo(studio);
  studio.onSequence("POST", "/api/sync/turn",
                    {Answer::events({R"({"delta":"a","done":true,"id":"chat-9"})"}),
                     Answer::events({R"({"delta":"a","done":true})"})});
  wire::Turn turn;
  auto id = savedTurn(conn, base::Context::background(), "/api/sync/turn",
                      [](std::string_view) {}, turn);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "chat-9");
  auto missing = savedTurn(conn, base::Context::background(), "/api/sync/turn",
                           [](std::string_view) {}, turn);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Studio did not confirm the saved conversation");
}

TEST(Stream, FragmentsArriveAsTheServerSendsThem) {
  // The server writes the second event only once the client has handed the
  // first to its caller: a client that held fragments back would never see
  // the first, the server would give up waiting, and the answer would fail.
  FakeStudio studio;
  Connection conn = connectionTo(studio);
  std::promise<void> firstSeen;
  std::shared_future<void> firstSeenFuture = firstSeen.get_future().share();
  // Atomic because the wait before the second chunk sets it on the server's side while the test
  // reads it.
  std::atomic<bool> heldUntilSeen{false};
  Chunk second{events({R"({"delta":" second"})", R"({"done":true})"})};
  second.waitBefore = [&] {
    // The limit of 60 seconds turns a client that holds fragments back into a failed test and not
    // an endless wait.
    heldUntilSeen = firstSeenFuture.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    return heldUntilSeen.load();
  };
  studio.on("POST", "/api/complete", Answer::sse({{events({R"({"delta":"first"})"})}, second}));
  std::vector<std::string> seen;
  ASSERT_TRUE(Complete(conn, base::Context::background(),
                       [&](std::string_view f) {
                         seen.emplace_back(f);
                         // Only the first fragment may do this, since a second set_value on the
                         // same promise throws.
                         if (seen.size() == 1) firstSeen.set_value();
                       },
                       wire::Request{.Prompt = "q"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"first", " second"}));
  EXPECT_TRUE(heldUntilSeen);
}

TEST(Stream, CancellationAbortsAWaitingStream) {
  // The stream stays open until the client leaves, so only the cancellation
  // can end the wait; the outer limit turns a failure into a wrong error
  // kind rather than a hang.
  FakeStudio studio;
  Connection conn = connectionTo(studio);
  Answer hanging = Answer::events({R"({"delta":"partial"})"});
  hanging.hangAfterChunks = true;
  studio.on("POST", "/api/complete", hanging);

  base::Context ctx = base::Context::background().withTimeout(std::chrono::seconds(120)).withCancel();
  std::string answer;
  std::thread canceller;
  base::Status s = Complete(conn, ctx,
                            [&](std::string_view f) {
                              answer += f;
                              // Cancels from another thread, so the cancellation can arrive while
                              // the client is waiting for more data. The callback must run just
                              // once: assigning to a std::thread that is still joinable ends the
                              // program, and the server sends a single fragment.
                              canceller = std::thread([&] { ctx.cancel(); });
                            },
                            wire::Request{.Prompt = "q"});
  // If no fragment arrived there is no thread, and join would throw. The join must also come
  // before ctx goes out of scope, because the thread refers to it.
  ASSERT_TRUE(canceller.joinable());
  canceller.join();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), base::ErrorKind::kCanceled);
  // Text handed over before the cancellation stays with the caller.
  EXPECT_EQ(answer, "partial");
}

TEST(Request, ADeadlineEndsTheWaitForASlowServer) {
  // The server answers only after five seconds: a success would mean the
  // client outwaited its own deadline.
  FakeStudio studio;
  Connection conn = connectionTo(studio);
  Answer slow = Answer::json("[]");
  slow.delayMs = 5000;
  studio.on("GET", "/api/models", slow);
  base::Context ctx = base::Context::background().withTimeout(std::chrono::milliseconds(300));
  std::vector<wire::Model> models;
  base::Status s = getJSON(conn, ctx, "/api/models", kModelsLimit, models);
  ASSERT_FALSE(s);
  // The deadline has a kind of its own, so callers can tell it from a cancellation.
  EXPECT_EQ(s.error().kind(), base::ErrorKind::kDeadlineExceeded);
}

TEST(Request, HttpsTrustsTheCertificateFileAndRefusesUnknownIssuers) {
  FakeStudio trusted(FakeStudio::kHttps);
  FakeStudio untrusted(FakeStudio::kHttpsUntrusted);
  ASSERT_TRUE(trusted.origin().starts_with("https://"));
  trusted.on("GET", "/api/models", Answer::json(R"([{"id":"local"}])"));
  untrusted.on("GET", "/api/models", Answer::json(R"([{"id":"local"}])"));
  // Set before either request. It names the trusted server's authority alone, so the second
  // server's certificate has no known issuer.
  ScopedEnv ca("SSL_CERT_FILE", trusted.caFile());

  std::vector<wire::Model> models;
  base::Status ok = getJSON(connectionTo(trusted), base::Context::background(), "/api/models",
                            kModelsLimit, models);
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].ID, "local");

  base::Status refused = getJSON(connectionTo(untrusted), base::Context::background(),
                                 "/api/models", kModelsLimit, models);
  ASSERT_FALSE(refused);
  // No HTTP answer was received, so the error must not look like one with a status. The message
  // names the URL that failed but leaves the token out, since error texts can end up in logs or on
  // screen.
  EXPECT_EQ(base::errorAs<responseError>(refused.error()), nullptr);
  EXPECT_NE(refused.error().message().find(untrusted.origin() + "/api/models"),
            std::string::npos);
  EXPECT_EQ(refused.error().message().find(kToken), std::string::npos);
  // The connection fails during certificate verification, before a request with the Authorization
  // header reaches the server.
  EXPECT_TRUE(untrusted.requests().empty());
}

}  // namespace
}  // namespace varnu::studio
