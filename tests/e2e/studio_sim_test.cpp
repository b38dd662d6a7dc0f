// tools/studio-sim as a process: the example script, HTTPS, and refused scripts.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include "support/fixtures.h"
#include "support/runner.h"

namespace varnu::testing {
namespace {

// Runs the studio-sim binary as a child process and checks it from outside: its banner, its
// answers and its exit. Each test builds its run with simOptions, which caps it at 20 seconds. The
// serving tests must first wait for the banner, because the port is known only from there;
// bannerValue picks the values out of it. They then send requests with httplib, signal the process
// and wait for its status. The refusal test sends no signal: a bad script ends the process by
// itself.
RunOptions simOptions(std::vector<std::string> args) {
  RunOptions o;
  o.binary = STUDIO_SIM_BINARY;
  o.args = std::move(args);
  o.timeoutMs = 20000;
  return o;
}

// The value of "NAME=value" on its own line of `text`.
std::string bannerValue(const std::string& text, const std::string& name) {
  size_t at = text.find(name + "=");
  if (at == std::string::npos) return "";
  at += name.size() + 1;
  return text.substr(at, text.find('\n', at) - at);
}

TEST(StudioSim, ServesTheExampleScriptAndStopsOnInterrupt) {
  VarnuProcess sim = VarnuProcess::start(simOptions({"--log", STUDIO_SIM_EXAMPLE}));
  // The line feed shows that the line is complete; reading earlier could cut the port short.
  ASSERT_TRUE(sim.waitForStdout("\n")) << sim.err();
  std::string origin = bannerValue(sim.out(), "VARNU_SERVER");
  ASSERT_EQ(origin.rfind("http://127.0.0.1:", 0), 0u) << sim.out();

  httplib::Client client(origin);
  auto models = client.Get("/api/models");
  ASSERT_TRUE(models);
  EXPECT_EQ(models->status, 200);
  EXPECT_EQ(models->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(models->body.rfind(R"([{"id":"local","name":"Varnu 1B")", 0), 0u) << models->body;

  // The same request twice, in this order: the example script answers the first with 503 and the
  // next with 200.
  auto first = client.Get("/api/sync/project");
  auto second = client.Get("/api/sync/project");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 503);
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->body, R"({"id":"p-1","name":"Example project","hasInstructions":true})");

  auto turn = client.Post("/api/complete", R"({"prompt":"hi"})", "application/json");
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->get_header_value("Content-Type"), "text/event-stream");
  // The escaped \\n is a backslash and an n inside the JSON; the two real line feeds after it end
  // the event.
  EXPECT_NE(turn->body.find("data: {\"delta\":\"studio-sim.\\n\"}\n\n"), std::string::npos)
      << turn->body;

  // Wait for the log line before interrupting, as the response can arrive first. The body
  // {"prompt":"hi"} is 15 bytes.
  ASSERT_TRUE(sim.waitForStderr("POST /api/complete (15 bytes) {\"prompt\":\"hi\"}\n"))
      << sim.err();
  sim.interrupt();
  RunResult r = sim.wait();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("GET /api/models (0 bytes)\n"), std::string::npos) << r.err;
}

TEST(StudioSim, ServesHttpsWithItsOwnCa) {
  TempDir dir;
  writeFile(dir.path() + "/s.json",
            R"({"scheme":"https","routes":[{"method":"GET","path":"/api/models","json":[]}]})");
  VarnuProcess sim = VarnuProcess::start(simOptions({dir.path() + "/s.json"}));
  ASSERT_TRUE(sim.waitForStdout("SSL_CERT_FILE=")) << sim.err();
  // The variable's name can arrive before its value, so this second wait makes sure the path is
  // whole.
  ASSERT_TRUE(sim.waitForStdout(".pem\n")) << sim.out();
  std::string origin = bannerValue(sim.out(), "VARNU_SERVER");
  std::string ca = bannerValue(sim.out(), "SSL_CERT_FILE");
  ASSERT_EQ(origin.rfind("https://127.0.0.1:", 0), 0u) << sim.out();

  httplib::SSLClient client("127.0.0.1", std::stoi(origin.substr(origin.rfind(':') + 1)));
  client.set_ca_cert_path(ca.c_str());
  // With verification on, the request succeeds only if the server's certificate chains to the CA
  // file named in the banner.
  client.enable_server_certificate_verification(true);
  auto r = client.Get("/api/models");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->body, "[]");

  ::kill(sim.pid(), SIGTERM);
  RunResult done = sim.wait();
  EXPECT_EQ(done.exitCode, 0);
}

TEST(StudioSim, RefusesBadScripts) {
  struct Case {
    std::string script, err;
  } cases[] = {
      {R"({"scheme":"ftp"})",
       "studio-sim: scheme: want http, https or https-untrusted, not \"ftp\"\n"},
      {R"({"routes":[{"method":"GET","path":"/a","jsn":1}]})",
       "studio-sim: routes[0].jsn: unknown key\n"},
      {R"({"routes":[{"method":"GET","path":"/a","json":1,"body":"x"}]})",
       "studio-sim: routes[0]: give only one of json, body, events and chunks\n"},
      {R"({"routes":[{"path":"/a"}]})", "studio-sim: routes[0]: needs method and path\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Each case overwrites the same file, which is safe to reuse because the previous process has
    // already ended.
    writeFile(dir.path() + "/s.json", c.script);
    RunResult r = runVarnu(simOptions({dir.path() + "/s.json"}));
    EXPECT_EQ(r.exitCode, 2);
    // Empty standard output means that no address was announced before the refusal.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace varnu::testing
