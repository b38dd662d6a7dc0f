#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/quote.h"
#include "base/unicode.h"

namespace varnu::net {

namespace {

bool hasHeader(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return base::asciiEqualFold(h.first, name); });
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::once_flag gCurlInit;

// True when the URL's host is a loopback name or address. Loopback exchanges
// never go through a proxy from the environment: the answer is on this machine,
// and plain HTTP there must not carry the token to another one.
bool loopbackURL(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return false;
  std::string_view host = url.substr(start + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.starts_with("[")) return host.starts_with("[::1]");
  host = host.substr(0, host.find(':'));
  return base::asciiEqualFold(host, "localhost") || host.starts_with("127.");
}

}  // namespace

// Caches shared by every transfer of one client, guarded by one lock per kind
// of data as libcurl asks.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  Shared() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() { curl_share_cleanup(share); }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks[data].unlock();
  }
};

// How far a transfer may run ahead of the reader of its body before it is
// paused. While paused, libcurl itself keeps what it had already received and
// decoded from one read of the network.
constexpr size_t kMaxReadAhead = size_t{1} << 20;

// One exchange: its curl handles, the answer's headers and the body bytes
// received but not yet read.
struct Transfer {
  base::Context ctx;
  std::string method;
  std::string url;
  std::string requestBody;
  BodyLimits limits;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // Wakes a wait for the network when the context is cancelled.
  base::CancelCallback wake;
  curl_slist* headerList = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  int status = 0;
  HeaderList headers;
  bool headersDone = false;
  size_t headerBytes = 0;
  int64_t contentLength = -1;

  std::string pending;
  size_t pendingPos = 0;
  size_t bodyBytes = 0;  // kept so far
  size_t lineBytes = 0;  // of the last line kept, which has no "\n" yet
  bool paused = false;
  bool everPaused = false;
  // Why the transfer was stopped on our side, when it was.
  std::optional<base::Error> stopReason;

  bool done = false;
  // A transport failure, cancellation or passed limit, given to the reader
  // once the bytes received before it are read.
  std::optional<base::Error> failure;

  explicit Transfer(base::Context c) : ctx(std::move(c)) {}
  ~Transfer() {
    wake = base::CancelCallback();
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (headerList) curl_slist_free_all(headerList);
  }

  size_t unread() const { return pending.size() - pendingPos; }

  base::Error error(std::string_view detail,
                    base::ErrorKind kind = base::ErrorKind::kNone) const {
    return base::Error(method + " " + base::quote(url) + ": " + std::string(detail), kind);
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    t->headerBytes += n;
    if (t->headerBytes > kMaxResponseHeaderBytes) {
      t->stopReason = t->error("response header too large");
      return 0;
    }
    if (t->headersDone) return n;  // trailers
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      // A new answer block (an interim 1xx answer comes before the final one).
      t->headers.clear();
      std::string_view rest = line.substr(line.find(' ') == std::string_view::npos
                                              ? line.size()
                                              : line.find(' ') + 1);
      t->status = std::atoi(std::string(rest.substr(0, 3)).c_str());
      return n;
    }
    std::string_view trimmed = trimOWS(line);
    if (trimmed.empty()) {
      if (t->status >= 200) {
        t->headersDone = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK) {
          t->contentLength = length;
        }
      }
      return n;
    }
    size_t colon = trimmed.find(':');
    if (colon != std::string_view::npos) {
      t->headers.emplace_back(std::string(trimmed.substr(0, colon)),
                              std::string(trimOWS(trimmed.substr(colon + 1))));
    }
    return n;
  }

  // Receives decoded body bytes. The limits are checked here, before the
  // bytes are kept, so that decompression never gets further than one
  // network read past a limit.
  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    if (t->stopReason) return 0;
    if (t->unread() >= kMaxReadAhead) {
      t->paused = t->everPaused = true;
      return CURL_WRITEFUNC_PAUSE;  // libcurl hands the same bytes again on resume
    }
    if (t->pendingPos > 0 && t->pendingPos >= t->pending.size() / 2) {
      t->pending.erase(0, t->pendingPos);
      t->pendingPos = 0;
    }
    size_t keep = t->admit(data, n);
    t->pending.append(data, keep);
    // Any count other than n stops the transfer.
    return t->stopReason ? 0 : n;
  }

  // How many of the `n` bytes at `data` are kept: all of them, or those up to
  // and including the one that passes a limit (then stopReason is set).
  size_t admit(const char* data, size_t n) {
    size_t keep = n;
    if (n > limits.body - bodyBytes) {
      keep = limits.body - bodyBytes + 1;
      stopReason = error("response body larger than " + std::to_string(limits.body) + " bytes");
    }
    if (limits.line != kNoLimit) {
      for (size_t pos = 0; pos < keep;) {
        const void* nl = std::memchr(data + pos, '\n', keep - pos);
        size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) : keep;
        if (end - pos > limits.line - lineBytes) {
          keep = pos + (limits.line - lineBytes) + 1;
          stopReason = error("response line longer than " + std::to_string(limits.line) +
                                 " bytes",
                             base::ErrorKind::kLineTooLong);
          break;
        }
        lineBytes = nl ? 0 : lineBytes + (end - pos);
        pos = nl ? end + 1 : end;
      }
    }
    bodyBytes += keep;
    return keep;
  }

  // The failure of a transfer that libcurl ended with `code`.
  base::Error failureOf(CURLcode code) const {
    if (stopReason) return *stopReason;
    if (code == CURLE_OUT_OF_MEMORY) {
      // libcurl refuses a single header line over its own limit this way.
      if (!headersDone) return error("response header too large");
      // A paused transfer still decodes the rest of what it last read from
      // the network, into a buffer that libcurl bounds this way.
      if (everPaused) return error("compressed response body expands faster than it is read");
    }
    std::string detail = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(code);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '.')) detail.pop_back();
    // Callers that promise a whole file tell a cut-off body apart by its kind.
    if (code == CURLE_PARTIAL_FILE) return error(detail, base::ErrorKind::kShortBody);
    return error(detail);
  }

  base::Error multiError(CURLMcode mc) const { return error(curl_multi_strerror(mc)); }

  // Stops the exchange for good with `err`.
  void abort(base::Error err) {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    easy = nullptr;
    done = true;
    paused = false;
    failure = std::move(err);
  }

  // Moves the exchange forward: performs what is ready, then, unless what the
  // caller waits for (the headers, or body bytes) has come, waits for the
  // network, the context's cancellation or its deadline. Failures end the
  // transfer and are kept in `failure`.
  void step(bool forBody) {
    if (done) return;
    if (auto e = ctx.err()) return abort(*e);
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return abort(multiError(mc));
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE || msg->easy_handle != easy) continue;
      if (msg->data.result != CURLE_OK) return abort(failureOf(msg->data.result));
      done = true;
    }
    bool arrived = forBody ? unread() > 0 || paused : headersDone;
    if (done || arrived) return;
    int wait = ctx.millisUntilDeadline();
    if (wait < 0 || wait > 1000) wait = 1000;
    int ready = 0;
    mc = curl_multi_poll(multi, nullptr, 0, wait, &ready);
    if (mc != CURLM_OK) return abort(multiError(mc));
    if (auto e = ctx.err()) return abort(*e);
  }

  // Lets a paused transfer go on. libcurl first hands over what it kept,
  // which may pass a limit or pause the transfer again.
  void resume() {
    paused = false;
    if (auto e = ctx.err()) return abort(*e);
    CURLcode code = curl_easy_pause(easy, CURLPAUSE_CONT);
    if (code != CURLE_OK) abort(failureOf(code));
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer)
    : transfer_(std::move(transfer)) {}
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const { return transfer_->status; }
const HeaderList& HttpResponse::headers() const { return transfer_->headers; }
int64_t HttpResponse::contentLength() const { return transfer_->contentLength; }

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : transfer_->headers) {
    if (base::asciiEqualFold(key, name)) return value;
  }
  return "";
}

base::Result<size_t> HttpResponse::read(char* buf, size_t size) {
  Transfer& t = *transfer_;
  if (size == 0) return size_t{0};
  while (t.unread() == 0) {
    if (t.failure) return base::fail(*t.failure);
    if (t.done) return size_t{0};
    if (t.paused) {
      t.resume();
    } else {
      t.step(true);
    }
  }
  size_t n = std::min(size, t.unread());
  std::memcpy(buf, t.pending.data() + t.pendingPos, n);
  t.pendingPos += n;
  return n;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(options) {
  std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  shared_ = std::make_unique<Shared>();
}

HttpClient::~HttpClient() = default;

base::Result<std::unique_ptr<HttpResponse>> HttpClient::send(const base::Context& ctx,
                                                             const HttpRequest& request) {
  VARNU_CHECK(ctx.check());
  auto t = std::make_unique<Transfer>(ctx);
  t->method = request.method;
  t->url = request.url;
  t->limits = request.limits;
  t->multi = curl_multi_init();
  t->easy = curl_easy_init();
  if (!t->multi || !t->easy) return base::fail(t->error("cannot create the transfer"));
  t->wake = ctx.onCancel([multi = t->multi] { curl_multi_wakeup(multi); });
  CURL* e = t->easy;

  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  // The path goes out exactly as built: libcurl would otherwise remove "." and
  // ".." segments, so a conversation named ".." would ask for another path.
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  if (options_.connectTimeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connectTimeout.count()));
  }
  curl_easy_setopt(e, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    curl_easy_setopt(e, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
    curl_easy_setopt(e, CURLOPT_CAPATH, dir);
  }
  if (loopbackURL(request.url)) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  if (!hasHeader(request.headers, "Accept-Encoding")) {
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  }

  if (request.body) {
    t->requestBody = *request.body;
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(t->requestBody.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->requestBody.data());
    if (request.method != "POST") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  } else if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  for (const auto& [name, value] : request.headers) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->headerList = curl_slist_append(t->headerList, line.c_str());
  }
  // libcurl's own defaults that the server must not see.
  for (const char* name : {"Accept", "Content-Type", "Expect", "User-Agent"}) {
    if (!hasHeader(request.headers, name)) {
      t->headerList = curl_slist_append(t->headerList, (std::string(name) + ":").c_str());
    }
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);

  if (curl_multi_add_handle(t->multi, e) != CURLM_OK) {
    return base::fail(t->error("cannot start"));
  }
  while (!t->headersDone && !t->done) t->step(false);
  // A failure after the headers belongs to the body: the reader gets it.
  if (t->failure && !t->headersDone) return base::fail(*t->failure);
  if (!t->headersDone) {
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    t->status = static_cast<int>(code);
  }
  return std::make_unique<HttpResponse>(std::move(t));
}

}  // namespace varnu::net
