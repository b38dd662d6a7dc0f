// The Studio token is never printed: a server whose error text echoes it is
// shown masked by every face, whichever way that face built its connection
// (the environment, the settings file, an editor request).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fake_studio.h"
#include "support/fixtures.h"
#include "support/runner.h"
#include "support/studio_project.h"
#include "workbench_session.h"

namespace varnu::testing {
namespace {

const std::string kEcho = R"({"error":"token )" + kToken + R"( is not valid"})";
const std::string kMasked = "token [token] is not valid";

class TokenMasking : public Workbench {
 protected:
  TokenMasking() : Workbench(/*git=*/true) {}

  // `members` after the connection, as the editor sends it.
  std::string editorRequest(const std::string& members) const {
    return R"({"server":")" + studio.origin() + R"(","token":")" + kToken + R"(",)" + members +
           "}\n";
  }

  // Nothing the process wrote holds the token.
  static void expectNoToken(const RunResult& r) {
    EXPECT_EQ(r.out.find(kToken), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;
  }
  // A command that ended with the server's error, masked.
  static void expectMaskedFailure(const RunResult& r) {
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "varnu: " + kMasked + "\n");
    expectNoToken(r);
  }
};

TEST_F(TokenMasking, TheTerminalAndTheWorkbench) {
  studio.on("POST", "/api/complete", Answer::json(kEcho, 401));
  expectMaskedFailure(runVarnu(options({"ask", "hi"})));

  // The session shows the failed turn and goes on.
  SKIP_UNDER_WINE("a pseudo-terminal");
  Session s(workbench({}));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.line("hi"));
  s.p.closeStdin();
  RunResult r = s.p.wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find(kPrompt + kMasked + "\n" + kPrompt), std::string::npos) << r.err;
  expectNoToken(r);
}

TEST_F(TokenMasking, ProjectCommandsAndChat) {
  studio.on("GET", "/api/sync/project", Answer::json(kEcho, 500));
  expectMaskedFailure(runVarnu(options({"project", "chats"})));

  studio.on("GET", "/api/sync/project", Answer::json(R"({"id":"p1","name":"Shop"})"));
  studio.on("POST", "/api/sync/turn", Answer::json(kEcho, 401));
  expectMaskedFailure(runVarnu(options({"project", "chat", "hi"})));

  // The loop shows the failed turn and asks again.
  SKIP_UNDER_WINE("a pseudo-terminal");
  VarnuProcess p = VarnuProcess::start(options({"project", "chat"}, StdinMode::kPty));
  ASSERT_TRUE(p.waitForStderr(kPrompt));
  p.type("hi\n");
  ASSERT_TRUE(p.waitForStderr(kMasked + "\n" + kPrompt));
  p.closeStdin();
  RunResult loop = p.wait();
  EXPECT_EQ(loop.exitCode, 0) << loop.err;
  expectNoToken(loop);
}

TEST_F(TokenMasking, TheEditorWhoseConnectionComesFromTheRequest) {
  studio.on("GET", "/api/models", Answer::json(kEcho, 401));
  studio.on("POST", "/api/complete", Answer::json(kEcho, 401));
  const std::string exchange =
      R"([{"role":"user","content":"q?"},{"role":"assistant","content":"a."}])";
  for (const std::string& members : std::vector<std::string>{
           R"("action":"models")", R"("action":"ask","prompt":"hi")",
           R"("action":"draft-notes","model":"local","history":)" + exchange}) {
    SCOPED_TRACE(members);
    RunOptions o = options({"editor", "--stdio"}, StdinMode::kPipe);
    o.env = home.env();  // no token in the environment, no settings file
    o.stdinText = editorRequest(members);
    RunResult r = runVarnu(o);
    EXPECT_EQ(r.out, "");
    expectMaskedFailure(r);
  }
}

// A revision the server refuses is an event on standard output, and the review
// goes on. A docker program plays a local engine whose test run fails.
TEST_F(TokenMasking, TheEditorsRevisionError) {
  SKIP_UNDER_WINE("Docker");
  project.write("app.py", "x = 1\n");
  project.git({"add", "app.py"});
  studio.onSequence(
      "POST", "/api/complete",
      {Answer::reply(R"({"summary":"Rename","files":[{"path":"app.py","find":"x = 1",)"
                     R"("lines":["y = 1"]}]})"),
       Answer::json(kEcho, 401)});
  TempDir bin;
  writeFile(bin.path() + "/docker", R"SH(#!/bin/sh
shift 2  # --host ENDPOINT
case "$1" in
  image) echo sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef ;;
  start) echo "FAILED test_app"; exit 1 ;;
  inspect) echo "exited 1" ;;
esac
)SH");
  ASSERT_EQ(::chmod((bin.path() + "/docker").c_str(), 0755), 0);
  RunOptions o = options({"editor", "--stdio"}, StdinMode::kPipe);
  o.env = home.env({{"PATH", bin.path() + ":" + home.env().at("PATH")},
                    {"DOCKER_HOST", "unix:///nonexistent/docker.sock"}});
  o.stdinText = editorRequest(R"("action":"edit","model":"local","prompt":"rename",)"
                              R"("files":["app.py"])");
  VarnuProcess p = VarnuProcess::start(o);
  const std::string marker = R"({"kind":"review","review":")";
  ASSERT_TRUE(p.waitForStdout(marker)) << p.err();
  ASSERT_TRUE(p.waitForStdout("\n"));
  const std::string out = p.out();
  const std::string id = out.substr(out.find(marker) + marker.size(), 26);
  auto decision = [&](const std::string& action, const std::string& more = "") {
    return R"({"action":")" + action + R"(","review":")" + id + "\"" + more + "}\n";
  };
  p.type(decision("verify", R"(,"profile":"python")"));
  ASSERT_TRUE(p.waitForStdout(R"("requiredProfile":"python")")) << p.out() << p.err();
  p.type(decision("revise", R"(,"feedback":"FAILED test_app")"));
  ASSERT_TRUE(p.waitForStdout(R"({"kind":"revision-error")")) << p.out() << p.err();
  p.type(decision("discard"));
  RunResult r = p.wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(R"({"kind":"revision-error","text":")" + kMasked), std::string::npos)
      << r.out;
  expectNoToken(r);
  EXPECT_EQ(project.read("app.py"), "x = 1\n");
}

}  // namespace
}  // namespace varnu::testing
