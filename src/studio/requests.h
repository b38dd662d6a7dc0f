// Authenticated exchanges with Studio: the request headers each path needs,
// the errors of non-success answers, bounded JSON answers and streamed turns.
//
//   std::vector<wire::Model> models;
//   VARNU_CHECK(getJSON(conn, ctx, "/api/models", 65536, models));
//   VARNU_CHECK(Complete(conn, ctx, [&](std::string_view f) { print(f); }, request));
//   if (auto* r = base::errorAs<responseError>(err); r && r->status == 404) ...
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json_codec.h"
#include "net/http_client.h"
#include "studio/connection.h"
#include "wire/event_stream.h"
#include "wire/records.h"

namespace varnu::studio {

// The payload of the error for a non-success answer; the error's text is
// `message` alone.
struct responseError : base::ErrorPayload {
  int status = 0;
  std::string message;
  responseError(int s, std::string m) : status(s), message(std::move(m)) {}
};

// Encoded requests above this many bytes are not sent.
inline constexpr size_t kMaxRequestBytes = 131072;
// How much of a non-success answer is read for its message.
inline constexpr size_t kMaxErrorBody = 16384;
inline constexpr size_t kModelsLimit = 65536;

// The error of an encoded request over the size limit (kind kRequestTooLarge).
base::Error errRequestTooLarge();

// "Content-Type" -> "Content-Type", "varnu-runpod-queue" -> "Varnu-Runpod-Queue".
// A name with a character that cannot be in a header name is returned as is.
std::string canonicalHeaderName(std::string_view name);

// The one HTTP client for every Studio exchange of the process.
net::HttpClient& studioHTTPClient();

// The headers sent with a request to `path`, canonical names, in order.
net::HeaderList requestHeaders(const Connection& conn, std::string_view path, bool hasBody);

// One authenticated exchange. A 2xx answer is returned for the caller to read
// within `limits`; any other status becomes an error carrying a responseError.
base::Result<std::unique_ptr<net::HttpResponse>> request(const Connection& conn,
                                                         const base::Context& ctx,
                                                         std::string_view method,
                                                         std::string_view path,
                                                         std::optional<std::string> body,
                                                         net::BodyLimits limits = {});

// GET `path` and return at most `limit` bytes of the answer; the transfer
// stops once more have arrived.
base::Result<std::string> getBody(const Connection& conn, const base::Context& ctx,
                                  std::string_view path, size_t limit);

// GET `path`, read at most `limit` bytes and decode the first JSON value into
// `out`. A longer answer is seen cut off and fails as malformed JSON.
template <class T>
base::Status getJSON(const Connection& conn, const base::Context& ctx, std::string_view path,
                     size_t limit, T& out) {
  std::string body = VARNU_TRY(getBody(conn, ctx, path, limit));
  return base::decodeJsonPrefix(body, out);
}

// The model routes the server lists ("/api/models").
base::Result<std::vector<wire::Model>> ListModels(const Connection& conn,
                                                  const base::Context& ctx);

// POST an encoded body to `path` and read the answer as an event stream.
// Returns the turn identifier.
base::Result<std::string> streamEncoded(const Connection& conn, const base::Context& ctx,
                                        std::string_view path,
                                        const wire::FragmentCallback& onFragment,
                                        std::string body);

// The compact JSON of a record sent to Studio (< > & escaped).
template <class T>
std::string encodeRequest(const T& record) {
  return base::encodeJson(record, {.escapeHTML = true});
}

// POST `record` to `path` and read the streamed answer; fragments go to
// `onFragment`. An encoding over kMaxRequestBytes is refused unsent.
template <class T>
base::Result<std::string> stream(const Connection& conn, const base::Context& ctx,
                                 std::string_view path, const wire::FragmentCallback& onFragment,
                                 const T& record) {
  return streamEncoded(conn, ctx, path, onFragment, encodeRequest(record));
}

// A stream that must end with the identifier of the stored turn.
template <class T>
base::Result<std::string> savedTurn(const Connection& conn, const base::Context& ctx,
                                    std::string_view path,
                                    const wire::FragmentCallback& onFragment, const T& record) {
  std::string id = VARNU_TRY(stream(conn, ctx, path, onFragment, record));
  if (id.empty()) return base::fail("Studio did not confirm the saved conversation");
  return id;
}

// Streams `req` to /api/complete. While the encoding is too large and at least
// two history messages remain, the oldest question and answer are dropped (from
// a copy) and it is tried again.
base::Status Complete(const Connection& conn, const base::Context& ctx,
                      const wire::FragmentCallback& onFragment, wire::Request req);

// Complete, collecting the answer. An answer that would grow past `limit`
// bytes cancels the request at once and fails with `tooLarge`, unless `ctx`
// itself ended (its error is returned then).
base::Result<std::string> CompleteWithin(const Connection& conn, const base::Context& ctx,
                                         wire::Request req, size_t limit,
                                         std::string_view tooLarge);

}  // namespace varnu::studio
