// The HTTP client: libcurl behind a small request/response interface whose
// response body is a pull reader, so streamed answers are read as they arrive.
// Each kind of server a process talks to gets its own client.
//
//   net::HttpClient client;
//   net::HttpRequest req{.method = "GET", .url = origin + "/api/models"};
//   req.limits.body = 65536;
//   auto resp = VARNU_TRY(client.send(ctx, req));
//   if (resp->status() == 200) text = VARNU_TRY(base::readAll(*resp, 65536));
//
// Cancelling the context aborts the exchange at once, also while a read of the
// body is waiting; the call then returns the context's error unchanged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace varnu::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr size_t kNoLimit = static_cast<size_t>(-1);

// Bounds on an answer's body as the reader gets it, after decompression. They
// are checked on the bytes as they arrive, so a small compressed answer cannot
// fill memory: the transfer stops as soon as one is passed. The reader then
// gives what arrived up to and including the byte that passed the bound (a
// line reader with the same bound sees the line as too long itself) and after
// that fails with "response body larger than N bytes" or, of kind
// kLineTooLong, "response line longer than N bytes".
struct BodyLimits {
  size_t body = kNoLimit;  // bytes of the whole body
  size_t line = kNoLimit;  // bytes of one line before its "\n"
};

struct HttpRequest {
  std::string method;
  std::string url;
  HeaderList headers;               // sent as given, in order
  std::optional<std::string> body;  // sent with its length as Content-Length
  BodyLimits limits;
};

// Answers whose header block is larger fail with "response header too large".
inline constexpr size_t kMaxResponseHeaderBytes = 262144;

struct Transfer;

// A received answer. The body is read through the Reader interface; dropping
// the response closes it (an unfinished transfer is abandoned).
class HttpResponse : public base::Reader {
 public:
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  ~HttpResponse() override;
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  int status() const;
  // Headers of the final answer, names as received.
  const HeaderList& headers() const;
  // The value of the first header named `name` (compared without regard to
  // case), or "" when absent.
  std::string header(std::string_view name) const;
  // The declared length of the body, or -1 when unknown.
  int64_t contentLength() const;

  base::Result<size_t> read(char* buf, size_t size) override;

 private:
  std::unique_ptr<Transfer> transfer_;
};

struct HttpClientOptions {
  // Total time for one exchange, from sending the request to the last byte.
  std::chrono::milliseconds timeout{300'000};
  // Time to connect, TLS handshake included; zero leaves libcurl's own limit.
  std::chrono::milliseconds connectTimeout{0};
};

// One client with its own connection, name and TLS session caches; safe for
// concurrent use. Redirects are never followed (a redirect is the final
// answer). Proxies come from the environment, except for loopback hosts; TLS
// uses the system's trust store, with SSL_CERT_FILE and SSL_CERT_DIR as
// overrides. Compressed answers are decoded unless the request sets
// Accept-Encoding itself. Besides the request's headers only what HTTP itself
// needs is sent (no user agent, no default Accept, no Expect). A transfer
// runs at most about a megabyte ahead of the reader of its body.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `request` and returns once the answer's headers have arrived. A
  // transport failure is an error; any HTTP status is a response. Error texts
  // name the method and the URL, never a header's value.
  base::Result<std::unique_ptr<HttpResponse>> send(const base::Context& ctx,
                                                   const HttpRequest& request);

 private:
  struct Shared;
  HttpClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace varnu::net
