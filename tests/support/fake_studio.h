// An in-process fake Studio server on 127.0.0.1 for tests, over HTTP or HTTPS.
//
//   FakeStudio studio;                                   // or FakeStudio(FakeStudio::kHttps)
//   studio.on("GET", "/api/models", Answer::json(R"([{"id":"local"}])"));
//   studio.on("POST", "/api/complete",
//             Answer::events({R"({"delta":"Hi"})", R"({"done":true})"}));
//   ... run varnu with VARNU_SERVER=studio.origin() ...
//   auto seen = studio.requests();   // method, path, query, headers, body
//
// Answers are scripted per method and path (the path without its query). A
// path without a script answers 404 with {"error":"no script for PATH"}.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnu::testing {

// One piece of a streamed answer: bytes written as one chunk after a delay.
struct Chunk {
  std::string bytes;
  int delayMs = 0;
  // Called on the server thread before the chunk is written, to hold it until
  // the test has seen an event; the answer ends unwritten when it returns false.
  std::function<bool()> waitBefore;
};

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. Content-Type
  std::string body;            // a whole answer (when not streamed)
  bool streamed = false;       // write `chunks` one by one with chunked encoding
  std::vector<Chunk> chunks;
  int delayMs = 0;             // wait before answering
  bool hangAfterChunks = false;  // keep the stream open until the client leaves
  // With `streamed`: declare this Content-Length instead of using chunked
  // encoding. Chunks that add up to fewer bytes end in a dropped connection
  // (a short body).
  long long declaredLength = -1;

  static Answer json(std::string body, int status = 200);
  // Any status, content type and body (HTML error pages, redirects...).
  static Answer raw(int status, std::string contentType, std::string body);
  // A text/event-stream answer with one "data: X\n\n" event per element.
  static Answer events(const std::vector<std::string>& eventData, int delayMs = 0);
  // A text/event-stream answer written exactly as the given chunks.
  static Answer sse(std::vector<Chunk> chunks);
  // A streamed model answer whose text is `text`, in `fragments` delta
  // events, then the final event.
  static Answer reply(std::string_view text, size_t fragments = 1);
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;  // the raw query string, without "?"
  // Headers as received, names as the client sent them, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of a header matched without regard to case ("" when absent).
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

// `head` followed by `fillCount` copies of `fill`, compressed as the
// Content-Encoding `encoding` names it ("gzip", "br" or "zstd"; "identity"
// leaves it as it is). The whole text is never held, so a small answer can
// stand for gigabytes. Script it with a Content-Encoding header.
std::string compressed(std::string_view encoding, std::string_view head, size_t fillCount = 0,
                       char fill = ' ');

class FakeStudio {
 public:
  enum Scheme { kHttp, kHttps, kHttpsUntrusted };

  // Starts listening on 127.0.0.1 with a free port. kHttps serves a
  // certificate for 127.0.0.1 signed by a test CA made at start (see caFile);
  // kHttpsUntrusted serves a self-signed certificate that no CA vouches for.
  explicit FakeStudio(Scheme scheme = kHttp);
  // Listens on a given port of 127.0.0.1 (0: a free one), for tools/studio-sim.
  FakeStudio(Scheme scheme, int port);
  ~FakeStudio();
  FakeStudio(const FakeStudio&) = delete;
  FakeStudio& operator=(const FakeStudio&) = delete;

  // The same answer for every request to method and path.
  void on(const std::string& method, const std::string& path, Answer answer);
  // Successive answers for successive requests; the last one repeats.
  void onSequence(const std::string& method, const std::string& path,
                  std::vector<Answer> answers);

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT" (under Wine
  // "https://localhost:PORT", see underWine()).
  std::string origin() const;
  int port() const;
  // PEM file of the test CA (kHttps only; empty otherwise). Pass it to the
  // client as SSL_CERT_FILE.
  std::string caFile() const;

  // Called on a server thread for each request as it arrives, before it is
  // answered (studio-sim logs with it).
  void onRequest(std::function<void(const RecordedRequest&)> observer);

  std::vector<RecordedRequest> requests() const;
  void clearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnu::testing
