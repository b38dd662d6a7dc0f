// The fake Studio server: cpp-httplib parses requests and writes answers, but
// the connection loop and the socket (or TLS) stream are ours, so that the
// request line and headers are recorded byte for byte as the client sent them,
// nothing is compressed behind the tests' back, and stopping never waits for a
// client that keeps a connection open.
#include "support/fake_studio.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/json.h"
#include "support/runner.h"

namespace varnu::testing {

// Plays scripted HTTP answers to a client and logs what the client sent. Scripts are lists of
// Answer values stored by method and path. A worker thread wraps each accepted socket in a
// Connection, lets httplib parse the requests on it, and passes the raw head to handle() through a
// thread-local pointer. handle() logs the request, calls the observer, then picks an answer and
// writes it whole or in chunks. Scripts, counts and log share one mutex. Waits watch a stop flag,
// which the destructor raises before it joins the listener.
Answer Answer::json(std::string body, int status) {
  Answer a;
  a.status = status;
  a.headers = {{"Content-Type", "application/json"}};
  a.body = std::move(body);
  return a;
}

// An empty content type leaves the header list empty, so the script itself names no Content-Type.
Answer Answer::raw(int status, std::string contentType, std::string body) {
  Answer a;
  a.status = status;
  if (!contentType.empty()) a.headers = {{"Content-Type", std::move(contentType)}};
  a.body = std::move(body);
  return a;
}

// Each string becomes one event, closed by the blank line. The text goes in as it is, so a newline
// inside it would end the data line early. The delay applies before each event, not once for the
// answer.
Answer Answer::events(const std::vector<std::string>& eventData, int delayMs) {
  std::vector<Chunk> chunks;
  for (const std::string& d : eventData) chunks.push_back({"data: " + d + "\n\n", delayMs});
  return sse(std::move(chunks));
}

Answer Answer::reply(std::string_view text, size_t fragments) {
  if (fragments == 0) fragments = 1;
  // Integer division, with the last fragment taking the remainder: 10 bytes in 3 fragments are cut
  // 3, 3 and 4. With more fragments than bytes the step is 0, so the early deltas are empty and
  // the last one carries all the text.
  const size_t step = text.size() / fragments;
  std::vector<std::string> events;
  for (size_t i = 0; i < fragments; ++i) {
    std::string data = "{\"delta\":";
    base::appendJsonString(
        data, text.substr(i * step, i + 1 == fragments ? std::string_view::npos : step), false);
    events.push_back(data + "}");
  }
  events.push_back(R"({"done":true})");
  return Answer::events(events);
}

Answer Answer::sse(std::vector<Chunk> chunks) {
  Answer a;
  a.headers = {{"Content-Type", "text/event-stream"}};
  a.streamed = true;
  a.chunks = std::move(chunks);
  return a;
}

namespace {

// The four-iterator form of std::equal also compares lengths, so a prefix does not match. The
// casts are needed because tolower is undefined for negative char values.
bool sameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

// The first match wins when a header is repeated. An absent header and an empty one both give "",
// so hasHeader() is what tells them apart.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return "";
}

bool RecordedRequest::hasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return true;
  }
  return false;
}

namespace {

constexpr int kSliceMs = 50;          // how often blocked waits look at the stop flag
constexpr int kIoTimeoutMs = 10000;   // a client silent this long mid-request is dropped
constexpr int kKeepAliveMs = 5000;    // an idle kept-alive connection is closed after this

// ---- Certificates made with libcrypto at start ----

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Reports the oldest error in this thread's OpenSSL queue; the detail stays empty when the queue
// holds none.
[[noreturn]] void tlsFailure(const char* what) {
  unsigned long code = ERR_get_error();
  char buf[256] = "";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  throw std::runtime_error(std::string("fake studio: ") + what + ": " + buf);
}

PkeyPtr newKey() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) tlsFailure("generate key");
  return key;
}

void addExtension(X509* cert, X509V3_CTX* v3, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, v3, nid, value);
  if (!ext) tlsFailure("make certificate extension");
  // X509_add_ext stores a copy, so the extension made here must still be freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key`. With no issuer it is self-signed. A server
// certificate names IP 127.0.0.1, the only address the fake listens on.
X509Ptr makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer,
                        EVP_PKEY* issuerKey, bool ca, long serial) {
  X509Ptr cert(X509_new());
  if (!cert) tlsFailure("new certificate");
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past tolerates a client clock that runs slightly behind; the
  // certificate ends seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  // The key has to be set before the extensions are made, because the "hash" key identifiers below
  // are computed from it.
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Varnu tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);

  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  // Gives the extension code its issuer and subject certificates; a self-signed certificate stands
  // in both places.
  X509V3_set_ctx(&v3, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  if (ca) {
    addExtension(cert.get(), &v3, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), &v3, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert.get(), &v3, NID_subject_key_identifier, "hash");
  } else {
    addExtension(cert.get(), &v3, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), &v3, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), &v3, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), &v3, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(cert.get(), &v3, NID_subject_key_identifier, "hash");
    // Copies the key identifier out of the issuer, which must therefore already have one. The CA
    // branch above adds it.
    if (issuer) addExtension(cert.get(), &v3, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers every field and extension set above. Without
  // an issuer key the certificate's own key signs it.
  if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0) {
    tlsFailure("sign certificate");
  }
  return cert;
}

std::string pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied before the BIO is freed.
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

// ---- The connection stream ----

// Keeps SIGPIPE away from the whole test process: a write to a socket the
// client closed must fail with EPIPE on this thread only.
void blockSigpipeOnThisThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// OpenSSL writes to the socket without MSG_NOSIGNAL, so a closed peer can leave a blocked SIGPIPE
// pending on this thread. The zero timeout makes this take what is pending and return at once.
// SIGPIPE must already be blocked here, as blockSigpipeOnThisThread() does.
void discardPendingSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  timespec zero{0, 0};
  while (sigtimedwait(&set, nullptr, &zero) > 0) {
  }
}

// One accepted connection, plain or TLS, over a non-blocking socket. It keeps
// the bytes it hands to httplib so the request head can be recorded raw.
class Connection : public httplib::Stream {
 public:
  // Owns neither the socket nor the SSL object: process_and_close_socket() releases both after the
  // Connection is gone. The stop flag is held by reference and must outlive it.
  Connection(int fd, SSL* ssl, const std::atomic<bool>& stopping)
      : fd_(fd), ssl_(ssl), stopping_(stopping) {}

  bool is_readable() const override {
    // Bytes OpenSSL has already decrypted no longer show up in poll(), so waiting on the socket
    // alone could time out with data at hand.
    if (ssl_ && SSL_pending(ssl_) > 0) return true;
    return waitFor(POLLIN, kIoTimeoutMs);
  }
  bool is_writable() const override { return waitFor(POLLOUT, kIoTimeoutMs); }

  // Returns the bytes read, 0 when the client closed in an orderly way, and -1 on error, timeout
  // or stop. Inside the loop -2 means "not ready yet" and leads to the wait at the bottom.
  ssize_t read(char* ptr, size_t size) override {
    for (;;) {
      ssize_t n;
      short want = POLLIN;
      if (ssl_) {
        int r = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
        if (r > 0) {
          n = r;
        } else {
          int e = SSL_get_error(ssl_, r);
          if (e == SSL_ERROR_ZERO_RETURN) return 0;
          if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return -1;
          // TLS may need to send protocol data before it can read on, so the wait follows what
          // OpenSSL asks for and not the direction of the call.
          if (e == SSL_ERROR_WANT_WRITE) want = POLLOUT;
          n = -2;
        }
      } else {
        n = ::recv(fd_, ptr, size, 0);
        if (n == 0) return 0;
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
          n = -2;
        }
      }
      if (n > 0) {
        // Each byte handed to httplib is also kept here, in order; parseHead() later works on this
        // copy.
        received_.append(ptr, static_cast<size_t>(n));
        return n;
      }
      if (!waitFor(want, kIoTimeoutMs)) return -1;
    }
  }

  // Writes everything or returns -1; a short count is never returned. After a "not ready" result
  // the loop repeats the call with the same pointer and length, as SSL_write requires for a retry.
  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      short want = POLLOUT;
      if (ssl_) {
        int r = SSL_write(ssl_, ptr + done, static_cast<int>(std::min<size_t>(size - done, INT32_MAX)));
        if (r > 0) {
          done += static_cast<size_t>(r);
          continue;
        }
        int e = SSL_get_error(ssl_, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
          discardPendingSigpipe();
          return -1;
        }
        if (e == SSL_ERROR_WANT_READ) want = POLLIN;
      } else {
        ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
          done += static_cast<size_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      }
      if (!waitFor(want, kIoTimeoutMs)) return -1;
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    addressOf(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    addressOf(::getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

  // Waits until the socket is ready for `events`; false on timeout, error or stop.
  bool waitFor(short events, int timeoutMs) const {
    // Time is counted in slices, not read from a clock: 10,000 ms is at most 200 polls of 50 ms,
    // and an interrupted poll counts as a full slice. The stop flag is therefore noticed within
    // about 50 ms.
    for (int waited = 0; waited < timeoutMs; waited += kSliceMs) {
      if (stopping_) return false;
      pollfd p{fd_, events, 0};
      int r = ::poll(&p, 1, kSliceMs);
      // Also true when poll reports a hang-up or error; the read or write that follows then
      // returns the failure.
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
    return false;
  }

  // True once the client has shut its side of the connection.
  bool clientLeft() const {
    // The zero timeout makes this a check that never blocks, so the hang loops in handle() can
    // call it on every round.
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
    if (!ssl_) {
      char c;
      // Peeking leaves any data in place for the next read; a result of 0 means end of stream. For
      // TLS only the poll flags above count.
      return ::recv(fd_, &c, 1, MSG_PEEK) == 0;
    }
    return false;
  }

  bool pendingTls() const { return ssl_ && SSL_pending(ssl_) > 0; }
  std::string& received() { return received_; }

 private:
  using AddrFn = int (*)(int, sockaddr*, socklen_t*);
  // Serves both getpeername and getsockname, which share a signature. On failure or a non-IPv4
  // address the caller gets an empty string and port 0.
  void addressOf(AddrFn fn, std::string& ip, int& port) const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ip.clear();
    port = 0;
    if (fn(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return;
    char buf[INET_ADDRSTRLEN];
    ip = ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf) ? buf : "";
    port = ntohs(a.sin_port);
  }

  int fd_;
  SSL* ssl_;
  const std::atomic<bool>& stopping_;
  // Raw bytes received since serveConnection() last cleared it, which it does before each request.
  std::string received_;
};

// Splits a raw request head into method, target, query and the header list.
RecordedRequest parseHead(std::string_view head) {
  RecordedRequest r;
  // Takes one line off the front of head, ending in LF or CRLF. Once the text runs out it returns
  // empty lines, which is what ends the header loop below.
  auto nextLine = [&head]() {
    size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  std::string_view requestLine = nextLine();
  size_t sp1 = requestLine.find(' ');
  // Searching from both ends keeps a target that itself holds spaces: "GET /a b?x=1 HTTP/1.1"
  // gives path "/a b" and query "x=1". With fewer than two spaces method, path and query stay
  // empty.
  size_t sp2 = requestLine.rfind(' ');
  if (sp1 != std::string_view::npos && sp2 > sp1) {
    r.method = requestLine.substr(0, sp1);
    std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = target.find('?');
    // The path is kept as sent, without percent-decoding, and scripts are looked up by this exact
    // text.
    r.path = target.substr(0, q);
    if (q != std::string_view::npos) r.query = target.substr(q + 1);
  }
  for (;;) {
    std::string_view line = nextLine();
    // The blank line ends the head, so body bytes after it are never taken for headers.
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return r;
}

// The connection whose request this worker thread is answering.
thread_local Connection* currentConnection = nullptr;
// Carries the raw head from serveConnection() to handle(). This works because httplib runs the
// handler on the thread that called process_request().
thread_local RecordedRequest* currentRequest = nullptr;

}  // namespace

// Derives from httplib::Server to replace its per-socket loop and to call its protected
// process_request().
struct FakeStudio::Impl : public httplib::Server {
  Scheme scheme = kHttp;
  SSL_CTX* sslCtx = nullptr;
  std::string tempDir;
  std::string caPath;
  int boundPort = 0;
  std::thread listener;

  // Atomic because connections poll it without a lock. The destructor still sets it under stopMu,
  // for the sake of pause().
  std::atomic<bool> stopping{false};
  std::mutex stopMu;
  std::condition_variable stopCv;

  // Guards scripts, served, seen and observer.
  mutable std::mutex mu;
  std::map<std::pair<std::string, std::string>, std::vector<Answer>> scripts;
  // Number of answers already given for each method and path; it selects the next one in the list.
  std::map<std::pair<std::string, std::string>, size_t> served;
  std::vector<RecordedRequest> seen;
  std::function<void(const RecordedRequest&)> observer;

  // Sleeps for `ms`; false when the server is stopping.
  bool pause(int ms) {
    if (ms <= 0) return !stopping;
    std::unique_lock lock(stopMu);
    return !stopCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping.load(); });
  }

  // Returns a copy, since onSequence() may replace the list as soon as the lock is released.
  Answer answerFor(const RecordedRequest& r) {
    std::lock_guard lock(mu);
    auto it = scripts.find({r.method, r.path});
    if (it == scripts.end() || it->second.empty()) {
      std::string body = "{\"error\":";
      base::appendJsonString(body, "no script for " + r.path, false);
      body += "}";
      return Answer::json(std::move(body), 404);
    }
    size_t& n = served[{r.method, r.path}];
    // The last answer repeats once the list is used up: with two answers, requests 1, 2, 3 and 4
    // get index 0, 1, 1 and 1.
    const Answer& a = it->second[std::min(n, it->second.size() - 1)];
    ++n;
    return a;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r = currentRequest ? std::move(*currentRequest) : RecordedRequest{};
    // The raw copy supplied only the head; the body comes from httplib's parsed request.
    r.body = req.body;
    std::function<void(const RecordedRequest&)> notify;
    {
      std::lock_guard lock(mu);
      seen.push_back(r);
      // The observer is copied and called after the lock is released, so it may call requests() or
      // on() without a deadlock. The request is logged first, so the observer already finds it
      // there.
      notify = observer;
    }
    if (notify) notify(r);

    Answer a = answerFor(r);
    if (!pause(a.delayMs)) {
      res.status = 503;
      return;
    }
    res.status = a.status;
    std::string contentType;
    for (const auto& [k, v] : a.headers) {
      if (sameName(k, "Content-Type")) {
        contentType = v;
        // The content provider calls below set the content type themselves; setting it here as
        // well would send the header twice.
        if (a.streamed) continue;
      }
      res.set_header(k, v);
    }
    if (!a.streamed) {
      res.body = a.body;
      return;
    }
    // The provider lambdas run inside process_request(), while this Connection is still alive on
    // the worker's stack, so they can hold a plain pointer.
    Connection* conn = currentConnection;
    // A declared length is sent as Content-Length and need not match the chunks. With 100 declared
    // and 60 written, httplib calls again at offset 60, gets false, and the client sees a body cut
    // short.
    if (a.declaredLength >= 0) {
      res.set_content_provider(
          static_cast<size_t>(a.declaredLength),
          contentType.empty() ? "application/octet-stream" : contentType,
          [this, conn, chunks = std::move(a.chunks), hang = a.hangAfterChunks](
              size_t offset, size_t, httplib::DataSink& sink) {
            // Everything is written on the first call; a later call means the
            // chunks fell short of the declared length.
            if (offset > 0) return false;
            for (const Chunk& c : chunks) {
              // The delay runs first, then the chunk's own condition. A stop or a false condition
              // abandons the rest of the answer.
              if (!pause(c.delayMs) || (c.waitBefore && !c.waitBefore())) return false;
              if (!c.bytes.empty() && !sink.write(c.bytes.data(), c.bytes.size())) return false;
            }
            // Keeps the connection open and silent until the server stops or the client leaves,
            // looking every 50 ms. The false returned afterwards makes httplib drop the
            // connection.
            while (hang && pause(kSliceMs) && !(conn && conn->clientLeft())) {
            }
            return !hang;
          });
      return;
    }
    res.set_chunked_content_provider(
        contentType.empty() ? "application/octet-stream" : contentType,
        [this, conn, chunks = std::move(a.chunks), hang = a.hangAfterChunks](
            size_t, httplib::DataSink& sink) {
          for (const Chunk& c : chunks) {
            if (!pause(c.delayMs) || (c.waitBefore && !c.waitBefore())) return false;
            if (!c.bytes.empty() && !sink.write(c.bytes.data(), c.bytes.size())) return false;
          }
          if (hang) {
            while (pause(kSliceMs) && !(conn && conn->clientLeft())) {
            }
            return false;  // drops the connection without the closing chunk
          }
          // Writes the closing zero-length chunk. Returning true without it would make httplib
          // call the provider again and send all chunks a second time.
          sink.done();
          return true;
        });
  }

  // httplib calls this on a worker thread for each accepted socket. The override has to close the
  // socket itself on every path, including a failed handshake.
  bool process_and_close_socket(socket_t sock) override {
    blockSigpipeOnThisThread();
    // Non-blocking mode sends every wait through waitFor(), where the stop flag and the timeouts
    // apply.
    int flags = ::fcntl(sock, F_GETFL);
    ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    // Headers and body go out in separate writes: without this each answer
    // on a kept connection waits for the client's delayed acknowledgement.
    int noDelay = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    SSL* ssl = nullptr;
    bool ready = true;
    if (sslCtx) {
      ssl = SSL_new(sslCtx);
      SSL_set_fd(ssl, sock);
      ready = acceptTls(sock, ssl);
    }
    if (ready) serveConnection(sock, ssl);
    if (ssl) {
      // The closing alert is sent only after a completed handshake; SSL_shutdown is not valid
      // before that. It can raise SIGPIPE too, hence the discard below.
      if (ready) SSL_shutdown(ssl);
      SSL_free(ssl);
      discardPendingSigpipe();
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
  }

  bool acceptTls(int sock, SSL* ssl) {
    // Used only for its waitFor(); the handshake itself goes through ssl directly.
    Connection waiter(sock, nullptr, stopping);
    for (;;) {
      int r = SSL_accept(ssl);
      if (r == 1) return true;
      int e = SSL_get_error(ssl, r);
      short want = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      if (want == 0 || !waiter.waitFor(want, kIoTimeoutMs)) {
        // SSL_get_error also looks at the thread's error queue, so entries left here could spoil
        // the results of the next connection this worker serves.
        ERR_clear_error();
        return false;
      }
    }
  }

  void serveConnection(int sock, SSL* ssl) {
    Connection conn(sock, ssl, stopping);
    currentConnection = &conn;
    bool closed = false;
    while (!closed) {
      // Bytes of a next request may already sit decrypted inside OpenSSL, where poll() cannot see
      // them, so they are checked before the idle wait.
      if (!conn.pendingTls() && !conn.waitFor(POLLIN, kKeepAliveMs)) break;
      conn.received().clear();
      RecordedRequest pending;
      currentRequest = &pending;
      // The callback runs once httplib has read the headers and before it reads the body or routes
      // the request, so pending is filled by the time handle() takes it. httplib sets closed when
      // the connection is not to be reused.
      bool ok = process_request(conn, false, closed, [&conn, &pending](httplib::Request& req) {
        pending = parseHead(conn.received());
        // httplib would compress answers the client accepts compressed; the
        // fake sends exactly what the script says.
        req.headers.erase("Accept-Encoding");
      });
      // pending ends with this loop round, so the pointer must not outlast it.
      currentRequest = nullptr;
      if (!ok) break;
    }
    currentConnection = nullptr;
  }
};

FakeStudio::FakeStudio(Scheme scheme) : FakeStudio(scheme, 0) {}

FakeStudio::FakeStudio(Scheme scheme, int port) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.scheme = scheme;
  if (scheme != kHttp) {
    PkeyPtr serverKey = newKey();
    X509Ptr serverCert;
    // Only this scheme gets a CA of its own, whose certificate is written out for the client to
    // load. The other TLS scheme gets a self-signed certificate and no file.
    if (scheme == kHttps) {
      PkeyPtr caKey = newKey();
      X509Ptr caCert = makeCertificate(caKey.get(), "Varnu Test CA", nullptr, nullptr, true, 1);
      serverCert = makeCertificate(serverKey.get(), "127.0.0.1", caCert.get(), caKey.get(), false, 2);
      std::string dir = (std::filesystem::temp_directory_path() / "varnu-studio-XXXXXX").string();
      // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and
      // dir holds the real name afterwards.
      if (!::mkdtemp(dir.data())) throw std::runtime_error("fake studio: mkdtemp failed");
      s.tempDir = dir;
      s.caPath = dir + "/ca.pem";
      std::ofstream(s.caPath, std::ios::binary) << pem(caCert.get());
    } else {
      serverCert = makeCertificate(serverKey.get(), "127.0.0.1", nullptr, nullptr, false, 3);
    }
    s.sslCtx = SSL_CTX_new(TLS_server_method());
    if (!s.sslCtx) tlsFailure("new TLS context");
    SSL_CTX_set_min_proto_version(s.sslCtx, TLS1_2_VERSION);
    // The context takes its own references to the certificate and key, so the smart pointers may
    // release theirs at the end of this block.
    if (SSL_CTX_use_certificate(s.sslCtx, serverCert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(s.sslCtx, serverKey.get()) != 1) {
      tlsFailure("load server certificate");
    }
  }

  // A connection holds its worker until it closes, idle keep-alive time included, so the pool size
  // limits how many are served at once. httplib takes ownership of the pool.
  s.new_task_queue = [] { return new httplib::ThreadPool(16); };
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.handle(req, res); };
  // Unlike ".", this class also matches line breaks, so every path reaches handle(). Unscripted
  // requests are thus logged too and get its 404.
  const std::string any = R"([\s\S]*)";
  s.Get(any, handler);
  s.Post(any, handler);
  s.Put(any, handler);
  s.Patch(any, handler);
  s.Delete(any, handler);
  s.Options(any, handler);

  if (port == 0) {
    s.boundPort = s.bind_to_any_port("127.0.0.1");
  } else if (s.bind_to_port("127.0.0.1", port)) {
    s.boundPort = port;
  }
  if (s.boundPort <= 0) throw std::runtime_error("fake studio: cannot listen on 127.0.0.1");
  // The port is bound before the thread starts, so boundPort is final by the time the constructor
  // returns.
  s.listener = std::thread([&s] { s.listen_after_bind(); });
  // stop() only works once the accept loop runs.
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeStudio::~FakeStudio() {
  Impl& s = *impl_;
  {
    // Setting the flag under stopMu closes the gap in which a pause() has tested it but is not yet
    // asleep and would miss the wake-up.
    std::lock_guard lock(s.stopMu);
    s.stopping = true;
  }
  s.stopCv.notify_all();
  s.stop();
  if (s.listener.joinable()) s.listener.join();
  // Workers create their SSL objects from this context, so it is freed only after the listener,
  // which shuts the pool down on its way out, has been joined.
  if (s.sslCtx) SSL_CTX_free(s.sslCtx);
  if (!s.tempDir.empty()) {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(s.tempDir, ec);
  }
}

void FakeStudio::on(const std::string& method, const std::string& path, Answer answer) {
  // A list of one, so the same answer is given to every matching request.
  onSequence(method, path, {std::move(answer)});
}

void FakeStudio::onSequence(const std::string& method, const std::string& path,
                            std::vector<Answer> answers) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[{method, path}] = std::move(answers);
  // Restarts the count, so a new script begins at its first answer even if the path was requested
  // before. An empty list gives the same 404 as no script.
  impl_->served[{method, path}] = 0;
}

// The observer runs on worker threads, possibly several at once. A request already under way may
// still call the one it copied earlier.
void FakeStudio::onRequest(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(impl_->mu);
  impl_->observer = std::move(observer);
}

std::string FakeStudio::origin() const {
  if (impl_->scheme == kHttp) return "http://127.0.0.1:" + std::to_string(impl_->boundPort);
  // Windows' TLS (Schannel, through libcurl) matches the server's name
  // against the certificate's DNS names only: varnu.exe is given the name
  // the certificate holds besides the address.
  return std::string("https://") + (underWine() ? "localhost:" : "127.0.0.1:") +
         std::to_string(impl_->boundPort);
}

int FakeStudio::port() const { return impl_->boundPort; }

// Empty unless the scheme is kHttps. The file is removed together with this object.
std::string FakeStudio::caFile() const { return impl_->caPath; }

// Returns a copy taken under the lock, so the caller can go through it while requests keep
// arriving.
std::vector<RecordedRequest> FakeStudio::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

// Clears only the log; the position within each answer list stays where it was.
void FakeStudio::clearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->seen.clear();
}

}  // namespace varnu::testing
