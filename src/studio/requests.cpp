/*
 * Builds, sends and reads the HTTP exchanges with Studio. Both plain GETs and streamed POSTs pass
 * through request, which registers the token for masking, adds the headers for the path and turns
 * a status outside 2xx into an error with a responseError payload. Streamed calls are encoded
 * first and refused over kMaxRequestBytes before anything is sent. Complete reacts to that refusal
 * by shortening the history, and CompleteWithin adds a cap on the collected answer.
 */
#include "studio/requests.h"

#include <algorithm>
#include <string>

#include "studio/secret_mask.h"

namespace varnu::studio {

namespace {

// The part of an error answer that carries the message.
struct errorBody {
  std::string Error;
  static const base::RecordCodec<errorBody>& jsonCodec() {
    static const auto codec = base::RecordCodec<errorBody>("error").field("error", &errorBody::Error);
    return codec;
  }
};

bool tokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Retry paths are recognised by their ending alone, whatever comes before it; the other two must
// match exactly.
bool streamPath(std::string_view path) {
  return path == "/api/complete" || path == "/api/sync/turn" || path.ends_with("/retry");
}

}  // namespace

base::Error errRequestTooLarge() {
  return base::Error("request too large. Select fewer files or a shorter prompt",
                     base::ErrorKind::kRequestTooLarge);
}

std::string canonicalHeaderName(std::string_view name) {
  for (char c : name) {
    if (!tokenChar(c)) return std::string(name);
  }
  // The first letter and each letter after a hyphen become upper case, all others lower case.
  // "Varnu-RunPod-Queue" therefore goes out as "Varnu-Runpod-Queue", since the P follows an n.
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

net::HttpClient& studioHTTPClient() {
  // Built on the first call and shared by all later ones; the language makes that initialisation
  // thread-safe.
  static net::HttpClient client;
  return client;
}

net::HeaderList requestHeaders(const Connection& conn, std::string_view path, bool hasBody) {
  net::HeaderList h;
  // Appends without looking for an earlier entry, so a name set twice would be sent twice. The two
  // Accept values below cannot meet, because the export path is not a stream path.
  auto set = [&h](std::string_view name, std::string value) {
    h.emplace_back(canonicalHeaderName(name), std::move(value));
  };
  set("Authorization", "Bearer " + conn.Token);
  if (hasBody) set("Content-Type", "application/json");
  if (streamPath(path)) {
    set("Accept", "text/event-stream");
    set("Varnu-RunPod-Queue", "allow-cold");
  }
  if (path == "/api/complete") {
    set("Varnu-Edit-Format", "exact-text-v1");
    set("Varnu-Edit-Matches", "multiple");
  }
  if (path == "/api/sync/export") {
    set("Accept", "application/json");
    set("Accept-Encoding", "identity");
  }
  return h;
}

base::Result<std::unique_ptr<net::HttpResponse>> request(const Connection& conn,
                                                         const base::Context& ctx,
                                                         std::string_view method,
                                                         std::string_view path,
                                                         std::optional<std::string> body,
                                                         net::BodyLimits limits) {
  // Every connection reaches Studio here, whichever face built it: from now
  // on the token is masked wherever a server's words are printed.
  rememberSecret(conn.Token);
  net::HttpRequest req;
  req.method = std::string(method);
  req.url = conn.Server + std::string(path);
  req.headers = requestHeaders(conn, path, body.has_value());
  req.body = std::move(body);
  req.limits = limits;
  // The status is not known before the answer comes: an error answer's
  // message must fit as well.
  req.limits.body = std::max(req.limits.body, kMaxErrorBody);
  std::unique_ptr<net::HttpResponse> resp = VARNU_TRY(studioHTTPClient().send(ctx, req));
  int status = resp->status();
  if (status >= 200 && status <= 299) return resp;

  std::string message;
  // A body that cannot be read or decoded just leaves the message empty.
  if (auto text = base::readAll(*resp, kMaxErrorBody)) {
    // Keeps its own copy of the error text, so the response can be released before the error is
    // built.
    errorBody decoded;
    if (base::decodeJsonPrefix(*text, decoded)) message = decoded.Error;
  }
  resp.reset();
  if (message.empty()) message = "server returned HTTP " + std::to_string(status);
  // Copied before the call because message is moved into the payload there, and the order in which
  // arguments are evaluated is not fixed.
  std::string text = message;
  return base::fail(base::Error::withPayload(std::move(text),
                                             responseError(status, std::move(message))));
}

base::Result<std::string> getBody(const Connection& conn, const base::Context& ctx,
                                  std::string_view path, size_t limit) {
  std::unique_ptr<net::HttpResponse> resp =
      VARNU_TRY(request(conn, ctx, "GET", path, std::nullopt, {.body = limit}));
  // The limit is applied again here because request raises the transfer limit to at least
  // kMaxErrorBody: with a limit of 4096, up to 16384 bytes could arrive.
  return base::readAll(*resp, limit);
}

base::Result<std::string> streamEncoded(const Connection& conn, const base::Context& ctx,
                                        std::string_view path,
                                        const wire::FragmentCallback& onFragment,
                                        std::string body) {
  // Exactly 131072 bytes still pass. The error's kind is what Complete looks for when it decides
  // to shorten the history.
  if (body.size() > kMaxRequestBytes) return base::fail(errRequestTooLarge());
  std::unique_ptr<net::HttpResponse> resp = VARNU_TRY(
      request(conn, ctx, "POST", path, std::move(body), {.line = wire::kMaxEventLine}));
  return wire::readTurn(ctx, *resp, onFragment);
}

base::Status Complete(const Connection& conn, const base::Context& ctx,
                      const wire::FragmentCallback& onFragment, wire::Request req) {
  // Ends because each further pass removes two messages: a history of five shrinks to three, then
  // one, and then the error is returned. The size refusal comes before sending, so such a pass has
  // delivered no fragments.
  for (;;) {
    auto id = stream(conn, ctx, "/api/complete", onFragment, req);
    // The turn identifier is dropped, so an empty one is a success here, unlike in savedTurn.
    if (id) return {};
    if (base::errorIs(id.error(), base::ErrorKind::kRequestTooLarge) && req.History.size() >= 2) {
      req.History.erase(req.History.begin(), req.History.begin() + 2);
      continue;
    }
    return base::fail(std::move(id).error());
  }
}

base::Result<std::string> CompleteWithin(const Connection& conn, const base::Context& ctx,
                                         wire::Request req, size_t limit,
                                         std::string_view tooLarge) {
  // A derived context lets the size cap stop this exchange without cancelling the caller's ctx.
  base::Context exchange = ctx.withCancel();
  std::string reply;
  bool over = false;
  base::Status sent = Complete(
      conn, exchange,
      [&](std::string_view fragment) {
        // Fragments may still arrive after the cancel; skipping them keeps a later short one from
        // being appended after a gap.
        if (over) return;
        // With a limit of 10 and 8 bytes held, a fragment of 2 is kept, while one of 3 is dropped
        // whole and ends the exchange.
        if (reply.size() + fragment.size() > limit) {
          over = true;
          exchange.cancel();
          return;
        }
        reply.append(fragment);
      },
      std::move(req));
  // Tested before sent, because the cancel made above would otherwise surface as the error instead
  // of tooLarge.
  if (over && !ctx.done()) return base::fail(std::string(tooLarge));
  VARNU_CHECK(sent);
  return reply;
}

base::Result<std::vector<wire::Model>> ListModels(const Connection& conn,
                                                  const base::Context& ctx) {
  std::vector<wire::Model> routes;
  VARNU_CHECK(getJSON(conn, ctx, "/api/models", kModelsLimit, routes));
  return routes;
}

}  // namespace varnu::studio
