// varnu workbench through the built binary on a real pseudo-terminal: the
// loop, its slash commands, the selection rules, saved sessions, and
// interrupts at a prompt and during an answer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/json.h"
#include "support/fake_studio.h"
#include "support/fixtures.h"
#include "support/runner.h"
#include "support/studio_project.h"
#include "workbench_session.h"

namespace varnu::testing {
namespace {

// Runs the workbench from start-up checks through questions, edits, saved sessions, interrupts and
// Git reviews, comparing its output with exact text. A typical test writes project files, queues
// fake replies in request order, types into a Session, ends the process and then inspects the
// recorded requests. Numbers given to waitFor(kPrompt, n) are totals since the session started, so
// a command added earlier in a test shifts the later ones. newOut() and newErr() hand over what is
// new since their last call, so unread text spills into the next comparison.
TEST_F(Workbench, StartUpChecks) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"workbench", "extra"}, "varnu: run varnu workbench -h for interactive session options\n"},
      {{"workbench", "--verify", "ruby"}, "varnu: choose python, go, node, or npm for --verify\n"},
      {{"workbench", "--compare-tests"},
       "varnu: --compare-tests requires --verify with a test suite\n"},
      {{"workbench", "--revision-from-original"},
       "varnu: revision options require --verify with a test suite\n"},
      {{"workbench", "--verify", "go", "--compare-tests", "--revision-model", "quality"},
       "varnu: run workbench in an interactive terminal\n"},
      {{"workbench"}, "varnu: run workbench in an interactive terminal\n"},
  };
  // Option errors win over the missing terminal: the bad --verify case has no terminal either, yet
  // reports the suite. The last two cases have valid options and so get as far as the terminal
  // check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // Calls options() directly, because workbench() would attach a pseudo-terminal and the valid
    // cases would then start a session.
    RunResult r = runVarnu(options(c.args));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  RunResult help = runVarnu(options({"workbench", "-h"}));
  EXPECT_EQ(help.exitCode, 0);
  // The same help is shown inside a session for an unknown command, where its length is checked
  // against 19 lines again.
  EXPECT_EQ(occurrences(help.err, "\n"), 19u);
  EXPECT_TRUE(help.err.starts_with("Type a question, /plan TASK, or /edit TASK."));
  EXPECT_TRUE(help.err.ends_with("include them in this session.\n"));
}

TEST_F(Workbench, QuestionsCarryHistoryAndNotesAndSelectionsFollowEditsAndUndo) {
  SKIP_UNDER_WINE("a pseudo-terminal");
  project.write("app.py", "def helper():\n    return 1\n\nprint(helper())\n");
  project.write("other.txt", "other\n");
  // Three replies for two questions and one edit; /undo works locally and takes none.
  studio.onSequence(
      "POST", "/api/complete",
      {Answer::reply("It prints."),
       Answer::reply(R"j({"summary":"Comment","files":[{"path":"app.py","find":"def helper():",)j"
                     R"j("lines":["# helper","def helper():"]}]})j"),
       Answer::reply("Done.")});
  // The selection is given with a leading dot and a backslash on purpose: it is listed later in
  // its normal form, app.py with a range.
  Session s(workbench({"--model", "gpu", "-f", ".\\app.py:1-2"}));
  ASSERT_TRUE(s.started()) << s.p.err();
  std::string banner = s.newErr();
  EXPECT_TRUE(banner.starts_with("Workbench \u00b7 gpu\nType a question")) << banner;
  EXPECT_TRUE(banner.ends_with(
      "in this session.\nThe selected GPU route receives your prompt, pinned workbench notes, "
      "recent messages, and selected files.\n" + kPrompt))
      << banner;

  // The spaces around the text are dropped, as the notes sent with the first question show further
  // down.
  ASSERT_TRUE(s.line("/notes   keep it short  "));
  EXPECT_EQ(s.newErr(), "Workbench notes updated.\n" + kPrompt);
  ASSERT_TRUE(s.line("/file other.txt"));
  ASSERT_TRUE(s.line("what does it do?"));
  EXPECT_EQ(s.newOut(), "It prints.\n");

  // Typed directly, since the command stops at its own prompt; line() would wait for the loop's
  // prompt until it timed out.
  s.p.type("/edit add a comment\n");
  ASSERT_TRUE(s.answer("Type APPLY to write this change: ", "APPLY", 0)) << s.p.err();
  // Prompt 1 is start-up, 2 /notes, 3 /file, 4 the question and 5 the return from the edit. With
  // /files as 6, the return from /undo below is 7.
  ASSERT_TRUE(s.waitFor(kPrompt, 5));
  EXPECT_NE(s.newOut().find("Updated app.py\n"), std::string::npos);
  EXPECT_EQ(project.read("app.py"), "# helper\ndef helper():\n    return 1\n\nprint(helper())\n");
  ASSERT_TRUE(s.line("/files"));
  // The edit put one line inside the selected range, so 1-2 has grown to 1-3 and still covers the
  // whole function.
  EXPECT_EQ(s.newOut(), "app.py:1-3\nother.txt\n");

  s.p.type("/undo\n");
  ASSERT_TRUE(s.answer("Type UNDO to restore this batch: ", "UNDO", 0)) << s.p.err();
  ASSERT_TRUE(s.waitFor(kPrompt, 7));
  EXPECT_EQ(project.read("app.py"), "def helper():\n    return 1\n\nprint(helper())\n");
  s.newOut();
  // The ranged selection of the restored file is gone; the whole file stays.
  ASSERT_TRUE(s.line("/files"));
  EXPECT_EQ(s.newOut(), "other.txt\n");
  ASSERT_TRUE(s.line("and now?"));
  EXPECT_EQ(s.newOut(), "Done.\n");
  s.p.type("/exit\n");
  RunResult r = s.p.wait();
  ASSERT_EQ(r.exitCode, 0) << r.err;

  std::vector<base::JsonValue> sent = completions();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(text(sent[0], "prompt"), "what does it do?");
  EXPECT_EQ(text(sent[0], "workbenchNotes"), "keep it short");
  EXPECT_EQ(history(sent[0]), "");
  EXPECT_EQ(text(sent[1], "mode"), "edit-project");
  EXPECT_EQ(history(sent[1]), "user:what does it do?\nassistant:It prints.\n");
  const std::string last = history(sent[2]);
  // The start and the end of the history are compared; the assistant's entry for the edit between
  // them is left open.
  EXPECT_TRUE(last.starts_with("user:what does it do?\nassistant:It prints.\nuser:add a comment\n"))
      << last;
  // The undo is recorded as an exchange of its own, so the model learns that the edit no longer
  // stands.
  EXPECT_TRUE(last.ends_with("user:Undo the last approved edit.\n"
                             "assistant:Restored the files affected by the last approved edit.\n"))
      << last;
  // The restored app.py must not be sent any more, as its selection was dropped; a whole-file
  // selection carries no line range.
  EXPECT_EQ(text(sent[2], "context"), R"([{"path":"other.txt","content":"other\n"}])");
}

TEST_F(Workbench, SelectionRulesAndFailedCommandsLeaveTheSessionGoing) {
  SKIP_UNDER_WINE("a pseudo-terminal");
  project.write("src/a.go", "package a\n\nfunc A() {}\n");
  // Eight files, b.go to i.go, make nine with src/a.go, one more than the selection allows.
  for (char c = 'b'; c <= 'i'; ++c) project.write(std::string(1, c) + ".go", "x\n");
  Session s(workbench({}));
  ASSERT_TRUE(s.started());
  s.newErr();
  // The steps share one session and build on each other, so their order matters. Different
  // spellings of src/a.go stay one entry, and a new range or /reference replaces it. With src/a.go
  // and b.go to h.go the limit of eight is reached: i.go is refused, but h.go:1-1 is accepted
  // because it replaces h.go. /drop ignores case and needs no range, and two drops make room for
  // i.go. The notes step types a backslash and a t, which are kept as two characters.
  struct Step {
    // err leaves out the loop's prompt, which the check below appends for each step.
    std::string line, out, err;
  } steps[] = {
      {"/file   src\\a.go", "", ""},
      {"/file ./src/a.go", "", ""},
      {"/files", "src/a.go\n", ""},
      {"/file src/a.go:1-2", "", ""},
      {"/files", "src/a.go:1-2\n", ""},
      {"/reference src/a.go", "", ""},
      {"/files", "src/a.go (read-only for edits)\n", ""},
      {"/file missing.go", "", "lstat \"missing.go\": No such file or directory\n"},
      {"/files", "src/a.go (read-only for edits)\n", ""},
      {"/file b.go", "", ""},
      {"/file c.go", "", ""},
      {"/file d.go", "", ""},
      {"/file e.go", "", ""},
      {"/file f.go", "", ""},
      {"/file g.go", "", ""},
      {"/file h.go", "", ""},
      {"/file i.go", "", "select up to eight files in total\n"},
      {"/file h.go:1-1", "", ""},
      {"/files",
       "b.go\nc.go\nd.go\ne.go\nf.go\ng.go\nh.go:1-1\nsrc/a.go (read-only for edits)\n", ""},
      {"/drop SRC/A.GO", "", ""},
      {"/drop h.go", "", ""},
      {"/file i.go", "", ""},
      {"/files", "b.go\nc.go\nd.go\ne.go\nf.go\ng.go\ni.go\n", ""},
      {"/clear-notes x", "", "use /clear-notes without arguments\n"},
      {"/notes    ", "", "No workbench notes.\n"},
      {"/notes one\\ttwo", "", "Workbench notes updated.\n"},
      {"/notes", "one\\ttwo\n", ""},
      {"/clear-notes", "", "Workbench notes updated.\n"},
      {"/plan", "", "enter a task after the workbench command\n"},
      {"/changed-lines now", "", "use /changed-lines without arguments\n"},
      {"/instructions maybe", "", "use /instructions, /instructions on, or /instructions off\n"},
      {"/instructions on", "", "Repository instructions on for this session.\n"},
      {"/compact", "", "complete an exchange before compacting the workbench\n"},
      {"/compact now", "", "use /compact without arguments\n"},
      {"/copy A title", "", "complete an exchange before copying this session\n"},
      {"/fix-review task", "",
       "run /review, select reviewed files with /file, and use /fix-review TASK\n"},
      {"/reset", "", "Started a new workbench conversation.\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    ASSERT_TRUE(s.line(step.line));
    EXPECT_EQ(s.newOut(), step.out);
    // Comparing the whole stream also proves that a successful /file, /reference or /drop prints
    // nothing.
    EXPECT_EQ(s.newErr(), step.err + kPrompt);
  }
  // An unknown command word (matched case-sensitively) shows the help.
  ASSERT_TRUE(s.line("/FILE b.go"));
  std::string help = s.newErr();
  EXPECT_TRUE(help.starts_with("Type a question")) << help;
  EXPECT_EQ(occurrences(help, "\n"), 19u);
  // End of input at the main prompt is a normal way out, hence exit code 0 even after failed
  // commands.
  s.p.closeStdin();
  RunResult r = s.p.wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The refused /plan, /compact, /copy and /fix-review must stop before they contact the server.
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(Workbench, SaveAndResumeInANewProcess) {
  SKIP_UNDER_WINE("a pseudo-terminal");
  project.write("a.go", "package a\n");
  project.write("b.go", "package b\n");
  project.write("c.go", "package c\n");
  // The fake server belongs to the test, not to a session, so the first reply goes to the first
  // process and the second to the resumed one.
  studio.onSequence("POST", "/api/complete", {Answer::reply("A."), Answer::reply("B.")});
  {
    // The block ends this session before another one starts, so what is resumed later can only
    // come from disk.
    Session s(workbench({"-f", "a.go"}));
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.line("/save first"));
    ASSERT_TRUE(s.line("/notes pinned"));
    ASSERT_TRUE(s.line("q"));
    ASSERT_TRUE(s.line("/file b.go"));
    ASSERT_TRUE(s.line("/reference c.go"));
    s.newErr();
    s.newOut();
    ASSERT_TRUE(s.line("/save  Alpha "));
    EXPECT_EQ(s.newErr(), "Saved \"Alpha\" on this device.\n" + kPrompt);
    ASSERT_TRUE(s.line("/sessions"));
    std::string listed = s.newOut();
    // The time differs from run to run, so a sample line fixes the width instead: 16 characters of
    // date and time, a tab, the name and a newline make 23. The equal size also shows that no
    // second session is listed.
    EXPECT_EQ(listed.size(), std::string("2025-03-07 14:05\tAlpha\n").size()) << listed;
    EXPECT_TRUE(listed.ends_with("\tAlpha\n")) << listed;
    s.p.type("/exit\n");
    ASSERT_EQ(s.p.wait().exitCode, 0);
  }
  // The first /save had nothing to save.
  ASSERT_EQ(::unlink((project.path() + "/b.go").c_str()), 0);

  // The saved name is found whatever its case. The -f selection is applied on top of the resumed
  // ones and makes c.go, saved as a reference, an ordinary file limited to its first line.
  Session s(workbench({"--resume", "ALPHA", "-f", "c.go:1-1"}));
  ASSERT_TRUE(s.started()) << s.p.err();
  // The skipped selection is b.go, deleted since the save; a.go is the one that remains.
  EXPECT_TRUE(s.newErr().starts_with(
      "Resumed \"Alpha\" \u00b7 1 selected.\nUnavailable selections skipped (1).\nWorkbench"));
  EXPECT_EQ(s.newOut(), "a.go\n\n[Workbench notes]\npinned\n\n[You]\nq\n\n[Varnu]\nA.\n");
  ASSERT_TRUE(s.line("/files"));
  EXPECT_EQ(s.newOut(), "a.go\nc.go:1-1\n");
  ASSERT_TRUE(s.line("again"));
  s.newErr();
  ASSERT_TRUE(s.line("/delete-session alpha"));
  EXPECT_EQ(s.newErr(), "Deleted the saved session.\n" + kPrompt);
  ASSERT_TRUE(s.line("/sessions"));
  EXPECT_EQ(s.newErr(), "No saved sessions for this project.\n" + kPrompt);
  ASSERT_TRUE(s.line("/resume alpha"));
  // Deleting removed the copy on disk, so the name no longer resolves, but the running session
  // carries on and reaches /exit.
  EXPECT_EQ(s.newErr(), "no saved session named \"alpha\" for this project\n" + kPrompt);
  s.p.type("/exit\n");
  ASSERT_EQ(s.p.wait().exitCode, 0);

  std::vector<base::JsonValue> sent = completions();
  // One request from each process; the second has the first one's exchange as its history, read
  // back from the saved session.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(history(sent[1]), "user:q\nassistant:A.\n");
  EXPECT_EQ(text(sent[1], "workbenchNotes"), "pinned");
  // A whole file is sent without line fields, while a ranged one names its first and last line.
  EXPECT_EQ(text(sent[1], "context"),
            R"([{"path":"a.go","content":"package a\n"},)"
            R"({"path":"c.go","content":"package c\n","startLine":1,"endLine":1}])");

  // At start-up an unknown name ends the program with code 1, whereas /resume inside a session
  // prints the message and goes on.
  RunResult missing = runVarnu(workbench({"--resume", "gone"}));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "varnu: no saved session named \"gone\" for this project\n");
}

TEST_F(Workbench, AnInterruptAtThePromptEndsTheSession) {
  SKIP_UNDER_WINE("a pseudo-terminal");
  Session s(workbench({}));
  ASSERT_TRUE(s.started());
  s.p.interrupt();
  RunResult r = s.p.wait();
  // Zero means that the process was not killed by the interrupt: it caught it, reported the
  // cancellation and exited by itself.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.ends_with(kPrompt + "varnu: context canceled\n")) << r.err;
}

TEST_F(Workbench, AnInterruptDuringAnAnswerEndsTheTurnAndTheSession) {
  SKIP_UNDER_WINE("a pseudo-terminal");
  // One piece of the answer is sent and the connection then stays open, so the turn cannot finish
  // before the interrupt.
  Answer hanging = Answer::sse({{"data: {\"delta\":\"Hel\"}\n\n", 0}});
  hanging.hangAfterChunks = true;
  studio.on("POST", "/api/complete", hanging);
  Session s(workbench({}));
  ASSERT_TRUE(s.started());
  s.p.type("hello\n");
  // Waiting for the partial text makes sure that the interrupt lands during the answer and not
  // while the request is still being sent.
  ASSERT_TRUE(s.p.waitForStdout("Hel"));
  s.p.interrupt();
  RunResult r = s.p.wait();
  EXPECT_EQ(r.exitCode, 1);
  // The program adds the newline after the partial answer, so the messages that follow start on a
  // fresh line.
  EXPECT_EQ(r.out, "Hel\n");
  // The message appears twice: once without the prefix for the cancelled turn, then with it as the
  // program ends.
  EXPECT_TRUE(r.err.ends_with(kPrompt + "context canceled\nvarnu: context canceled\n")) << r.err;
}

TEST_F(Workbench, CtrlDAtATypedWordPromptAnswersThatPromptOnly) {
  SKIP_UNDER_WINE("a pseudo-terminal");
  project.write("app.py", "x = 1\n");
  studio.onSequence(
      "POST", "/api/complete",
      {Answer::reply(R"j({"summary":"Two","files":[{"path":"app.py","find":"x = 1",)j"
                     R"j("lines":["x = 2"]}]})j"),
       Answer::reply("Still here.")});
  Session s(workbench({"-f", "app.py"}));
  ASSERT_TRUE(s.started());
  s.p.type("/edit make it two\n");
  // Waits without answer(), which would type a word and a newline where this test needs a bare
  // Ctrl-D.
  ASSERT_TRUE(s.waitFor("Type APPLY to write this change: ", 1)) << s.p.err();
  // On an empty line the terminal turns this key into an end of input for the pending read,
  // without closing the terminal.
  s.p.type("\x04");
  ASSERT_TRUE(s.waitFor(kPrompt, 2)) << s.p.err();
  EXPECT_NE(s.newOut().find("Change was not applied.\n"), std::string::npos);
  // The session goes on: the next line is read from the console again.
  ASSERT_TRUE(s.line("and now?")) << s.p.err();
  EXPECT_EQ(s.newOut(), "Still here.\n");
  // At the main prompt Ctrl-D still ends the session.
  s.p.closeStdin();
  RunResult r = s.p.wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(project.read("app.py"), "x = 1\n");
  // The edit and the later question; refusing the change costs no further request.
  EXPECT_EQ(completions().size(), 2u);
}

// Gives the tests a project directory that is a Git repository, which /review needs for its diff.
class WorkbenchGit : public Workbench {
 protected:
  WorkbenchGit() : Workbench(/*git=*/true) {}
};

TEST_F(WorkbenchGit, ReviewThenFixReviewAndTheChangedAfterPreviewRefusal) {
  SKIP_UNDER_WINE("git and a pseudo-terminal");
  project.write("app.py", numbered(1, 10));
  project.git({"add", "-A"});
  project.git({"commit", "-q", "-m", "c"});
  std::string changed = numbered(1, 10);
  // Seven is the length of the text being replaced, newline included. The change is written after
  // the commit, so it is what the review's diff contains.
  changed.replace(changed.find("line 5\n"), 7, "five\n");
  project.write("app.py", changed);
  // Two replies for three commands, because the second /fix-review must be refused before it sends
  // a request.
  studio.onSequence(
      "POST", "/api/complete",
      {Answer::reply("Line 5 lost its number."),
       Answer::reply(R"j({"summary":"Fix","files":[{"path":"app.py","find":"five",)j"
                     R"j("lines":["line 5"]}]})j")});
  Session s(workbench({}));
  ASSERT_TRUE(s.started());
  s.p.type("/review numbering\n");
  ASSERT_TRUE(s.answer("Type REVIEW to send this diff and focus to local: ", "REVIEW", 0));
  ASSERT_TRUE(s.waitFor(kPrompt, 2));
  s.newOut();
  s.newErr();
  ASSERT_TRUE(s.line("/file app.py"));
  s.p.type("/fix-review restore the number\n");
  const std::string propose =
      "\nType PROPOSE to send this task, finding, and selected source to local: ";
  // The zero says that this prompt has not been shown yet; the second /fix-review passes 1 and so
  // waits for a new showing.
  ASSERT_TRUE(s.answer(propose, "PROPOSE", 0)) << s.p.err();
  ASSERT_TRUE(s.answer("Type APPLY to write this change: ", "APPLY", 0)) << s.p.err();
  ASSERT_TRUE(s.waitFor(kPrompt, 4));
  std::string shown = s.newOut();
  // The finding, the task and the selected source are shown before the word is asked for, so the
  // user sees what would be sent.
  EXPECT_TRUE(shown.starts_with("\nReview finding\nLine 5 lost its number.\n\nTask\nrestore the "
                                "number\n\nSelected source\napp.py\n"))
      << shown;
  // The fix puts back the committed text, so the file now differs from the one that was reviewed.
  EXPECT_EQ(project.read("app.py"), numbered(1, 10));

  // The file changed after the review: a second fix is refused before sending.
  s.newErr();
  s.p.type("/fix-review again\n");
  ASSERT_TRUE(s.answer(propose, "PROPOSE", 1));
  ASSERT_TRUE(s.waitFor(kPrompt, 5));
  EXPECT_TRUE(s.newErr().ends_with(
      "\"app.py\" changed after the Git preview. Review the current diff before proposing a "
      "fix\n" + kPrompt));
  s.p.type("/exit\n");
  ASSERT_EQ(s.p.wait().exitCode, 0);

  std::vector<base::JsonValue> sent = completions();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(text(sent[0], "mode"), "git-review");
  EXPECT_EQ(text(sent[1], "mode"), "edit-project");
  // The review's reply is passed on in a field of its own, and the history stays empty, so the
  // finding is not sent twice.
  EXPECT_EQ(text(sent[1], "reviewFinding"), "Line 5 lost its number.");
  EXPECT_EQ(text(sent[1], "prompt"), "restore the number");
  EXPECT_EQ(history(sent[1]), "");
}

}  // namespace
}  // namespace varnu::testing
