// The fake Studio server itself: what it records and how it answers, over a
// raw socket (to see exact bytes) and over TLS.
#include "support/fake_studio.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace varnu::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A plain TCP connection to the fake, for byte-exact requests.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~RawClient() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void send(std::string_view bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `text` has arrived (or the connection ends, or 5 s pass).
  std::string readUntil(std::string_view text) {
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (got_.find(text) == std::string::npos && Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got_.append(buf, static_cast<size_t>(n));
    }
    return got_;
  }
  // True once the server closed the connection.
  bool closed() const { return closed_; }

 private:
  bool closed_ = false;
  int fd_ = -1;
  std::string got_;
};

TEST(FakeStudio, RecordsTheRequestAsSentAndAnswersFromTheScript) {
  FakeStudio studio;
  studio.on("POST", "/api/complete", Answer::json(R"({"ok":true})", 201));

  RawClient c(studio.port());
  c.send("POST /api/complete?b=1&a=%2F HTTP/1.1\r\n"
         "Host: 127.0.0.1\r\n"
         "X-Zeta: 1\r\n"
         "authorization: Bearer T\r\n"
         "Accept-Encoding: gzip, br\r\n"
         "Content-Length: 5\r\n"
         "\r\n"
         "hello");
  std::string answer = c.readUntil("{\"ok\":true}");
  EXPECT_EQ(answer.rfind("HTTP/1.1 201 ", 0), 0u) << answer;
  EXPECT_NE(answer.find("Content-Type: application/json\r\n"), std::string::npos) << answer;
  // Accepting gzip must not make the fake compress what the script says.
  EXPECT_EQ(answer.find("Content-Encoding"), std::string::npos) << answer;

  // A second request on the same kept-alive connection, to an unscripted path.
  c.send("GET /api/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  answer = c.readUntil("no script for /api/nothing\"}");
  EXPECT_NE(answer.find("HTTP/1.1 404 "), std::string::npos) << answer;

  auto seen = studio.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/complete");
  EXPECT_EQ(seen[0].query, "b=1&a=%2F");
  EXPECT_EQ(seen[0].body, "hello");
  using H = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(seen[0].headers, (H{{"Host", "127.0.0.1"},
                                {"X-Zeta", "1"},
                                {"authorization", "Bearer T"},
                                {"Accept-Encoding", "gzip, br"},
                                {"Content-Length", "5"}}));
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer T");
  EXPECT_FALSE(seen[0].hasHeader("User-Agent"));
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].path, "/api/nothing");
  EXPECT_EQ(seen[1].query, "");

  studio.clearRequests();
  EXPECT_TRUE(studio.requests().empty());
}

TEST(FakeStudio, SequencesRepeatTheirLastAnswer) {
  FakeStudio studio;
  studio.onSequence("GET", "/api/models",
                    {Answer::raw(503, "text/html", "<h1>busy</h1>"), Answer::json("[]")});
  httplib::Client client(studio.origin());
  std::vector<std::pair<int, std::string>> got;
  for (int i = 0; i < 3; ++i) {
    auto r = client.Get("/api/models");
    ASSERT_TRUE(r);
    got.emplace_back(r->status, r->body);
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{
                     {503, "<h1>busy</h1>"}, {200, "[]"}, {200, "[]"}}));
}

TEST(FakeStudio, ServesTlsWithATestCaAndAnUntrustedSelfSignedCertificate) {
  FakeStudio trusted(FakeStudio::kHttps);
  trusted.on("GET", "/api/models", Answer::json("[]"));
  ASSERT_FALSE(trusted.caFile().empty());
  EXPECT_EQ(trusted.origin(), "https://127.0.0.1:" + std::to_string(trusted.port()));
  {
    httplib::SSLClient client("127.0.0.1", trusted.port());
    client.set_ca_cert_path(trusted.caFile().c_str());
    client.enable_server_certificate_verification(true);
    auto r = client.Get("/api/models");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->body, "[]");
  }
  {
    // Without the CA the same server is not trusted.
    httplib::SSLClient client("127.0.0.1", trusted.port());
    client.set_ca_cert_path("/dev/null");
    client.enable_server_certificate_verification(true);
    EXPECT_FALSE(client.Get("/api/models"));
  }

  FakeStudio untrusted(FakeStudio::kHttpsUntrusted);
  untrusted.on("GET", "/api/models", Answer::json("[]"));
  EXPECT_EQ(untrusted.caFile(), "");
  {
    httplib::SSLClient client("127.0.0.1", untrusted.port());
    client.set_ca_cert_path(trusted.caFile().c_str());
    client.enable_server_certificate_verification(true);
    EXPECT_FALSE(client.Get("/api/models"));
  }
  {
    httplib::SSLClient client("127.0.0.1", untrusted.port());
    client.enable_server_certificate_verification(false);
    auto r = client.Get("/api/models");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "[]");
  }
  EXPECT_EQ(untrusted.requests().size(), 1u);
}

TEST(FakeStudio, AHangingStreamEndsWhenTheClientLeavesOrTheServerStops) {
  auto studio = std::make_unique<FakeStudio>();
  Answer a = Answer::events({R"({"delta":"a"})"});
  a.hangAfterChunks = true;
  studio->on("GET", "/stream", a);

  RawClient leaving(studio->port());
  leaving.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = leaving.readUntil("data: {\"delta\":\"a\"}\n\n");
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos) << got;
  leaving.close();

  RawClient staying(studio->port());
  staying.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  got = staying.readUntil("data: {\"delta\":\"a\"}\n\n");
  ASSERT_NE(got.find("delta"), std::string::npos);

  // The destructor must not wait for the client that stays connected: the
  // hanging answer ends only when its client leaves or the server stops, and
  // this client never leaves, so a destructor that waited for it would never
  // return and the test would not get past this line.
  studio.reset();
  got = staying.readUntil("never sent");
  EXPECT_TRUE(staying.closed());
  EXPECT_EQ(got.find("0\r\n\r\n"), std::string::npos) << "the hanging stream was ended normally";
}

}  // namespace
}  // namespace varnu::testing
