// varnu workbench on a console that is its standard input, output and error
// at once, as in a shell: line editing, history and Tab completion at the
// prompt; typed-word prompts that recall nothing; interrupts, ending signals
// and the line limit with the editor.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <set>

#include "support/fake_studio.h"
#include "support/fixtures.h"
#include "support/runner.h"
#include "workbench_session.h"

namespace varnu::testing {
namespace {

class WorkbenchLineEditing : public Workbench {
 protected:
  void SetUp() override { SKIP_UNDER_WINE("a pseudo-terminal"); }
  RunOptions console(std::vector<std::string> args) const {
    RunOptions o = workbench(std::move(args));
    o.ptyOutput = true;
    o.env["TERM"] = "xterm";
    return o;
  }
  std::vector<std::string> prompts() const {
    std::vector<std::string> out;
    for (const base::JsonValue& v : completions()) out.push_back(text(v, "prompt"));
    return out;
  }
};

// Types `keys` once the line editor reads the keys itself.
void typeAtEditor(VarnuProcess& p, const std::string& keys) {
  ASSERT_TRUE(p.waitForEchoOff()) << p.ptyOut();
  p.type(keys);
}

std::set<std::string> filesUnder(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    out.insert(std::filesystem::relative(e.path(), dir).string());
  }
  return out;
}

TEST_F(WorkbenchLineEditing, HistoryCursorKeysWordEraseAndSearchAtThePrompt) {
  // Key bindings from the user's editline files would change what is sent:
  // none is read.
  writeFile(home.home() + "/.editrc", "bind e ed-kill-line\nbind ^R ed-insert\n");
  const std::set<std::string> homeBefore = filesUnder(home.home());
  studio.onSequence("POST", "/api/complete",
                    {Answer::reply("One."), Answer::reply("Two."), Answer::reply("Three."),
                     Answer::reply("Four.")});
  RunOptions o = console({});
  o.env["EDITRC"] = home.home() + "/.editrc";
  VarnuProcess p = VarnuProcess::start(o);
  ASSERT_TRUE(p.waitForScreen(kPrompt)) << p.ptyOut();

  typeAtEditor(p, "first question\n");
  ASSERT_TRUE(p.waitForScreen("One.")) << p.ptyOut();
  // Three times Left, a letter, End, more text, Home, one more letter.
  typeAtEditor(p, "hllo\x1b[D\x1b[D\x1b[De\x1b[F there\x1bOH>\n");
  ASSERT_TRUE(p.waitForScreen("Two.")) << p.ptyOut();
  // Up twice: the first line again.
  typeAtEditor(p, "\x1b[A\x1b[A\n");
  ASSERT_TRUE(p.waitForScreen("Three.")) << p.ptyOut();
  // Ctrl-W erases a word at a time; Ctrl-R searches the history backwards.
  typeAtEditor(p, "drop this\x17\x17\x12" "fir\n");
  ASSERT_TRUE(p.waitForScreen("Four.")) << p.ptyOut();
  // Ctrl-D on an empty line ends the session, as it always did.
  typeAtEditor(p, "\x04");
  RunResult r = p.wait();
  EXPECT_EQ(r.exitCode, 0) << r.ptyOut;
  EXPECT_TRUE(p.terminalEchoes()) << "the terminal is left as it was found";
  EXPECT_EQ(prompts(), (std::vector<std::string>{"first question", ">hello there",
                                                 "first question", "first question"}));
  // The history was never written anywhere.
  EXPECT_EQ(filesUnder(home.home()), homeBefore);
}

TEST_F(WorkbenchLineEditing, TabCompletesCommandsPathsAndSessionNames) {
  project.write("src/app.py", "print(1)\n");
  project.write("src/notes.md", "n\n");
  // A name from disk with a right-to-left override: listed sanitised, never
  // put into the line as it is.
  project.write("src/note\u202Ed.md", "n\n");
  Session s(console({}));
  VarnuProcess& p = s.p;
  ASSERT_TRUE(p.waitForScreen(kPrompt)) << p.ptyOut();

  typeAtEditor(p, "/refe\tsrc/ap\t\n");
  typeAtEditor(p, "/file src/no\t\ts\t\n");
  typeAtEditor(p, "/fil\ts\n");
  ASSERT_TRUE(p.waitForScreen("src/notes.md\r\nsrc/app.py (read-only for edits)\r\n"))
      << p.ptyOut();
  EXPECT_NE(p.ptyOut().find("\r\nsrc/notes.md\r\nsrc/note\uFFFDd.md\r\n"), std::string::npos)
      << p.ptyOut();
  EXPECT_EQ(p.ptyOut().find("\u202E"), std::string::npos);

  const std::string name = "Before compaction 2026-12-17 13-30-05 87b45b4bbe2dd89c";
  typeAtEditor(p, "/notes pinned\n/save " + name + "\n");
  ASSERT_TRUE(p.waitForScreen("Saved \"" + name + "\" on this device.")) << p.ptyOut();
  typeAtEditor(p, "/resume bef\t\n");
  ASSERT_TRUE(p.waitForScreen("Resumed \"" + name + "\"")) << p.ptyOut();
  ASSERT_TRUE(p.waitForScreen("[Workbench notes]\r\npinned\r\n")) << p.ptyOut();
  typeAtEditor(p, "/exit\n");
  EXPECT_EQ(p.wait().exitCode, 0);
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(WorkbenchLineEditing, UpAtAnApplyPromptRecallsNothing) {
  project.write("app.py", "x = 1\n");
  studio.onSequence(
      "POST", "/api/complete",
      {Answer::reply("Noted."),
       Answer::reply(R"j({"summary":"Two","files":[{"path":"app.py","find":"x = 1",)j"
                     R"j("lines":["x = 2"]}]})j")});
  Session s(console({"-f", "app.py"}));
  VarnuProcess& p = s.p;
  ASSERT_TRUE(p.waitForScreen(kPrompt)) << p.ptyOut();
  // The word is in this session's history, as a question.
  typeAtEditor(p, "APPLY\n");
  ASSERT_TRUE(p.waitForScreen("Noted.")) << p.ptyOut();
  typeAtEditor(p, "/edit make it two\n");
  ASSERT_TRUE(p.waitForScreen("Type APPLY to write this change: ")) << p.ptyOut();
  p.type("\x1b[A\n");
  ASSERT_TRUE(p.waitForScreen("Change was not applied.")) << p.ptyOut();
  typeAtEditor(p, "/exit\n");
  EXPECT_EQ(p.wait().exitCode, 0);
  EXPECT_EQ(project.read("app.py"), "x = 1\n");
  EXPECT_EQ(prompts(), (std::vector<std::string>{"APPLY", "make it two"}));
}

TEST_F(WorkbenchLineEditing, InterruptsAndEndingSignalsLeaveTheTerminalAsItWas) {
  struct Case {
    const char* name;
    int signal;  // sent to the process; 0: Ctrl-C typed on the terminal
  } cases[] = {{"Ctrl-C", 0}, {"terminate", SIGTERM}, {"hang-up", SIGHUP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VarnuProcess p = VarnuProcess::start(console({}));
    ASSERT_TRUE(p.waitForScreen(kPrompt)) << p.ptyOut();
    typeAtEditor(p, "half a line");
    ASSERT_TRUE(p.waitForScreen("half a line")) << p.ptyOut();
    ASSERT_FALSE(p.terminalEchoes());
    if (c.signal == 0) {
      typeAtEditor(p, "\x03");
    } else {
      p.signal(c.signal);
    }
    RunResult r = p.wait();
    if (c.signal == 0) {
      // As without the editor: the session ends with the cancellation.
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_TRUE(r.ptyOut.ends_with("varnu: context canceled\r\n")) << r.ptyOut;
    } else {
      EXPECT_EQ(r.signal, c.signal);
    }
    EXPECT_TRUE(p.terminalEchoes());
  }
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(WorkbenchLineEditing, ALineOverTheLimitEndsTheSessionAsWithoutTheEditor) {
  Session s(console({}));
  VarnuProcess& p = s.p;
  ASSERT_TRUE(p.waitForScreen(kPrompt)) << p.ptyOut();
  // What the editor leaves unread stays small enough for the terminal's
  // buffer once the program has ended.
  typeAtEditor(p, std::string(65536 + 64, 'x') + "\n");
  RunResult r = p.wait();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.ptyOut.ends_with("varnu: bufio: buffer full\r\n")) << r.ptyOut.substr(0, 200);
  EXPECT_TRUE(studio.requests().empty());
}

}  // namespace
}  // namespace varnu::testing
