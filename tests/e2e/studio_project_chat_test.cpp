// varnu project chat through the built binary: one turn from the command
// line, and the interactive loop on a real pseudo-terminal.
#include <gtest/gtest.h>

#include "support/fake_studio.h"
#include "support/fixtures.h"
#include "support/runner.h"
#include "support/studio_project.h"

namespace varnu::testing {
namespace {

// The prompt ends in a space and no newline. The tests wait for it together with the text before
// it: "Conversation c-new\n" + kPrompt can't be met by an earlier prompt, so it shows that the
// turn is over.
const std::string kPrompt = "You \u203a ";

// Answers the project lookup up front, so a test registers just the turns and conversations it
// needs. chat() builds a run's options, and turnBodies() then shows what was sent as a turn,
// leaving out the lookups.
class ProjectChat : public StudioProjectTest {
 protected:
  ProjectChat() {
    studio.on("GET", "/api/sync/project", Answer::json(R"({"id":"p1","name":"Shop"})"));
  }

  // args is a copy, so putting the two command words in front leaves the caller's vector alone.
  // The default mode suits a single turn; the loop tests pass kPty.
  RunOptions chat(std::vector<std::string> args, StdinMode mode = StdinMode::kNull) const {
    args.insert(args.begin(), {"project", "chat"});
    return options(std::move(args), mode);
  }

  std::vector<std::string> turnBodies() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : studio.requests()) {
      if (r.path == "/api/sync/turn") out.push_back(r.body);
    }
    return out;
  }
};

TEST_F(ProjectChat, TheLoopSendsFilesAsTheyAreAtEachTurnAndKeepsTheNewConversation) {
  SKIP_UNDER_WINE("a pseudo-terminal");
  project.write("notes.txt", "one\n");
  // The first reply comes in two pieces, "Fir" and "st", which must end up as one line, First.
  studio.onSequence("POST", "/api/sync/turn",
                    {Answer::events({R"({"delta":"Fir"})", R"({"delta":"st","done":true,"id":"c-new"})"}),
                     Answer::events({R"({"delta":"Second","done":true,"id":"c-new"})"})});
  VarnuProcess p = VarnuProcess::start(
      chat({"-f", "notes.txt", "--ref", "f1", "--model", "gpu"}, StdinMode::kPty));
  ASSERT_TRUE(p.waitForStderr(kPrompt));
  p.type("   \n");  // only spaces: asked again, nothing sent
  // Two prompts with nothing between them show that the blank line was handled before hello is
  // typed.
  ASSERT_TRUE(p.waitForStderr(kPrompt + kPrompt));
  p.type("hello\n");
  ASSERT_TRUE(p.waitForStderr("Conversation c-new\n" + kPrompt));
  // The wait above puts this write after the first turn. Without it the new content could get into
  // the first body, and the result would depend on timing.
  project.write("notes.txt", "two\n");
  p.type("again\n");
  // The ID stays c-new, so no Conversation line follows this reply and the wait has to look for
  // its text instead.
  ASSERT_TRUE(p.waitForStdout("Second\n"));
  p.type("  /exit  \n");
  RunResult r = p.wait();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "First\nSecond\n");
  // The 2 counts one local file and one reference. The four prompts are the opening one, the
  // repeat after the blank line, and one after each of the two replies.
  EXPECT_EQ(r.err,
            "Model gpu receives your prompt, recent conversation history, selected and saved "
            "files, and any project instructions.\n"
            "Shop \u00b7 code \u00b7 gpu\n"
            "Each reply is saved to this project. Enter /exit to close.\n"
            "Including 2 selected files with each prompt.\n" +
                kPrompt + kPrompt + "Conversation c-new\n" + kPrompt + kPrompt);
  // The second body alone has an id, taken from the first reply. The local file is sent with its
  // content, the reference as a bare ID. The extra parentheses keep the macro from splitting its
  // arguments at the commas inside the braces.
  EXPECT_EQ(turnBodies(),
            (std::vector<std::string>{
                R"({"prompt":"hello","model":"gpu","mode":"code",)"
                R"("files":[{"path":"notes.txt","content":"one\n"}],"projectFiles":["f1"]})",
                R"({"prompt":"again","model":"gpu","mode":"code","id":"c-new",)"
                R"("files":[{"path":"notes.txt","content":"two\n"}],"projectFiles":["f1"]})"}));
}

TEST_F(ProjectChat, OnAConsoleThePromptEditsRecallsAndCompletes) {
  SKIP_UNDER_WINE("a pseudo-terminal");
  studio.onSequence("POST", "/api/sync/turn",
                    {Answer::events({R"({"delta":"One","done":true,"id":"c1"})"}),
                     Answer::events({R"({"delta":"Two","done":true,"id":"c1"})"})});
  RunOptions o = chat({}, StdinMode::kPty);
  // Prompt, echo and reply now share one screen, so this test waits on the screen and reads ptyOut
  // rather than the separate streams.
  o.ptyOutput = true;
  o.env["TERM"] = "xterm";
  VarnuProcess p = VarnuProcess::start(o);
  ASSERT_TRUE(p.waitForScreen(kPrompt)) << p.ptyOut();
  p.type("hello\n");
  ASSERT_TRUE(p.waitForScreen("One")) << p.ptyOut();
  // Up recalls the line; Home, a few words, End, one more letter.
  ASSERT_TRUE(p.waitForEchoOff()) << p.ptyOut();
  // Up brings back hello, Home and the typed words make it "oh, hello", and End with ! gives "oh,
  // hello!". Keys sent while the terminal still echoes could miss the line editor, hence the wait
  // above.
  p.type("\x1b[A\x1b[Hoh, \x1b[F!\n");
  ASSERT_TRUE(p.waitForScreen("Two")) << p.ptyOut();
  // Tab has to complete /ex to /exit. Sent as a prompt it would add a third body and break the
  // count below.
  p.type("/ex\t\n");
  RunResult r = p.wait();
  EXPECT_EQ(r.exitCode, 0) << r.ptyOut;
  std::vector<std::string> bodies = turnBodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_TRUE(bodies[1].starts_with(R"({"prompt":"oh, hello!",)")) << bodies[1];
}

TEST_F(ProjectChat, AFailedTurnIsShownAndTheLoopGoesOnUntilTheEndOfInput) {
  SKIP_UNDER_WINE("a pseudo-terminal");
  // Three outcomes in order: an error after some text, a finished reply without an ID, and a
  // normal reply.
  studio.onSequence("POST", "/api/sync/turn",
                    {Answer::events({R"({"delta":"par"})", R"({"error":"queue \u001b full"})"}),
                     Answer::events({R"({"delta":"ok","done":true})"}),
                     Answer::events({R"({"delta":"fine","done":true,"id":"c2"})"})});
  VarnuProcess p = VarnuProcess::start(chat({"--mode", "chat"}, StdinMode::kPty));
  ASSERT_TRUE(p.waitForStderr(kPrompt));
  p.type("one\n");
  ASSERT_TRUE(p.waitForStderr("full\n" + kPrompt));
  p.type("two\n");
  ASSERT_TRUE(p.waitForStderr("conversation\n" + kPrompt));
  p.type("three\n");
  ASSERT_TRUE(p.waitForStderr("Conversation c2\n" + kPrompt));
  // End of input is a normal way out with exit code 0, while an interrupt at the prompt gives 1.
  p.closeStdin();
  RunResult r = p.wait();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The partial text of the failed turn stays on standard output and still gets its newline, so
  // the next reply starts on a line of its own.
  EXPECT_EQ(r.out, "par\nok\nfine\n");
  EXPECT_EQ(r.err, "Shop \u00b7 chat \u00b7 local\n"
                   "Each reply is saved to this project. Enter /exit to close.\n" +
                       kPrompt + "queue \xEF\xBF\xBD full\n" + kPrompt +
                       "Studio did not confirm the saved conversation\n" + kPrompt +
                       "Conversation c2\n" + kPrompt);
  EXPECT_EQ(turnBodies().size(), 3u);
}

TEST_F(ProjectChat, AnInterruptAtThePromptEndsTheLoop) {
  SKIP_UNDER_WINE("a pseudo-terminal");
  VarnuProcess p = VarnuProcess::start(chat({}, StdinMode::kPty));
  ASSERT_TRUE(p.waitForStderr(kPrompt));
  p.interrupt();
  RunResult r = p.wait();
  EXPECT_EQ(r.exitCode, 1);
  // Compares from the last prompt on, which leaves the heading lines out. The wait above has
  // already seen a prompt, so rfind() finds one and substr() gets a valid position.
  EXPECT_EQ(r.err.substr(r.err.rfind(kPrompt)), kPrompt + "varnu: context canceled\n");
  EXPECT_TRUE(turnBodies().empty());
}

TEST_F(ProjectChat, OneTurnContinuesAResumedConversationInItsMode) {
  // The slash in c/1 is sent as %2F, which keeps the ID one path segment.
  studio.on("GET", "/api/sync/chats/c%2F1",
            Answer::json(R"({"id":"c/1","title":"Old\u001b","mode":"chat","messages":[]})"));
  studio.on("POST", "/api/sync/turn", Answer::events({R"({"delta":"answer","done":true,"id":"c/1"})"}));
  // The words are joined with a space and trimmed, giving "what now?". No --mode is passed: chat
  // comes from the resumed conversation.
  RunResult r = runVarnu(chat({"--resume", "c/1", "  what", "now? "}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "answer\n");
  EXPECT_EQ(r.err, "Continuing Old\xEF\xBF\xBD\n");
  EXPECT_EQ(turnBodies(), std::vector<std::string>{
                              R"({"prompt":"what now?","model":"local","mode":"chat","id":"c/1"})"});

  // A different identifier from the server is announced.
  studio.on("POST", "/api/sync/turn", Answer::events({R"({"done":true,"id":"c-7"})"}));
  RunResult moved = runVarnu(chat({"--resume", "c/1", "q"}));
  ASSERT_EQ(moved.exitCode, 0) << moved.err;
  EXPECT_EQ(moved.err, "Continuing Old\xEF\xBF\xBD\nConversation c-7\n");
}

TEST_F(ProjectChat, ChecksBeforeAnythingIsSent) {
  for (const char* name : {"a", "b", "c", "d", "e"}) project.write(std::string(name) + ".txt", "x\n");
  std::vector<std::string> fiveFiles, fourRefs;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    fiveFiles.insert(fiveFiles.end(), {"-f", std::string(name) + ".txt"});
  }
  for (const char* id : {"r1", "r2", "r3", "r4"}) fourRefs.insert(fourRefs.end(), {"--ref", id});
  // Five files and four references make nine, one over the limit of eight.
  std::vector<std::string> tooMany = fiveFiles;
  tooMany.insert(tooMany.end(), fourRefs.begin(), fourRefs.end());
  tooMany.push_back("q");

  struct Case {
    std::vector<std::string> args;
    StdinMode stdinMode;
    std::string err;
  } cases[] = {
      {{"--mode", "edit", "q"}, StdinMode::kNull, "varnu: choose --mode chat or --mode code\n"},
      {tooMany, StdinMode::kNull, "varnu: select up to eight local and project files together\n"},
      {{}, StdinMode::kFile, "varnu: provide a prompt or run project chat in an interactive terminal\n"},
      {{"  "}, StdinMode::kNull,
       "varnu: provide a prompt or run project chat in an interactive terminal\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // With kFile, standard input holds hello but is not a terminal. The text must not be taken as
    // a prompt, so the run is refused.
    RunOptions o = chat(c.args, c.stdinMode);
    o.stdinText = "hello\n";
    RunResult r = runVarnu(o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // These checks come before even the project lookup, so the full request list is empty, not just
  // the turns.
  EXPECT_TRUE(studio.requests().empty());

  // Four files and four references together are accepted.
  studio.on("POST", "/api/sync/turn", Answer::events({R"({"done":true,"id":"c1"})"}));
  // Dropping the last two arguments removes one -f and its name, which leaves four files beside
  // the four references.
  std::vector<std::string> eight(fiveFiles.begin(), fiveFiles.end() - 2);
  eight.insert(eight.end(), fourRefs.begin(), fourRefs.end());
  eight.push_back("q");
  RunResult accepted = runVarnu(chat(eight));
  EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
  ASSERT_EQ(turnBodies().size(), 1u);
  EXPECT_NE(turnBodies()[0].find(R"("projectFiles":["r1","r2","r3","r4"])"), std::string::npos);

  // A resumed conversation in another mode is refused before any turn.
  studio.clearRequests();
  studio.on("GET", "/api/sync/chats/c1", Answer::json(R"({"id":"c1","mode":"code"})"));
  RunResult mode = runVarnu(chat({"--resume", "c1", "--mode", "chat", "q"}));
  EXPECT_EQ(mode.exitCode, 1);
  EXPECT_EQ(mode.err, "varnu: the existing conversation uses \"code\" mode\n");
  // The mode is known after the conversation has been fetched, so lookups are expected here and
  // only turns must be absent.
  EXPECT_TRUE(turnBodies().empty());

  // A selection that cannot be read fails the turn unsent.
  RunResult missing = runVarnu(chat({"-f", "absent.txt", "q"}));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(turnBodies().empty());
}

}  // namespace
}  // namespace varnu::testing
