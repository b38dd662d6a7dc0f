// The editor protocol through the built binary: one request line on standard
// input, events on standard output, decision lines while a review waits.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "editor_fixture.h"
#include "support/fixtures.h"

namespace varnu::testing {
namespace {

// Plays the part of an editor: writes a JSON request line to varnu, reads its events, and answers
// a waiting review by its identifier. Requests without a review go through run, which returns the
// finished output; reviews go through startUntil, which leaves the process waiting and hands back
// the identifier for decision to quote. Identifiers are random, so withoutIDs replaces them before
// a transcript is compared. A test's project outlives the single processes, so an edit applied by
// one run can be undone by the next.
const std::string kExpected = "varnu: expected an editor request\n";
const std::string kCodingRefusal =
    "varnu: enter a coding request with up to eight selected files\n";

// Holds the event lines that several tests expect. They are compared byte for byte, so the order
// of the members and the closing line feed are part of what is checked.
class Editor : public EditorTest {
 protected:
  const std::string kAppliedRename =
      R"({"kind":"applied","text":"Applied the approved changes to app.py.","history":[)"
      R"({"role":"user","content":"rename"},)"
      R"({"role":"assistant","content":"Applied the approved changes to app.py."}]})"
      "\n";
  const std::string kRevisionError =
      R"({"kind":"revision-error","text":"Review the diagnostic from a failed test before revising."})"
      "\n";
  // The find text requires app.py to hold x = 1, so tests that reuse this answer write that
  // content first.
  const std::string rename =
      R"j({"summary":"Rename","files":[{"path":"app.py","find":"x = 1","lines":["y = 1"]}]})j";
};

TEST_F(Editor, AFirstLineThatIsNotARequestEndsWithoutAnyEvent) {
  // The value by itself is as long as the whole permitted line, so the JSON around it takes the
  // line over the limit.
  std::string tooLong = R"({"action":"validate-notes","notes":")" + std::string(131072, 'a') +
                        "\"}\n";
  // From no input at all through broken JSON to valid JSON that is not an object. The files entry
  // is an object whose member has the wrong type, a string in place of an array.
  const std::vector<std::string> inputs = {"",       "\n",     "not json\n", "[]\n",
                                           "null\n", "\"x\"\n", R"({"files":"a"})" "\n",
                                           tooLong};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 40));
    RunResult r = run(input);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kExpected);
  }
}

TEST_F(Editor, LinesUpToTheLimitAreReadWithCarriageReturnsDropped) {
  // 131,071 bytes and the line feed fit exactly; one byte more does not.
  std::string line = R"({"action":"validate-notes","Notes":"  a\r\nb  "})";
  // The spaces after the closing brace are legal JSON whitespace. Filled to 131,070 bytes, the
  // line takes a carriage return and a line feed to reach 131,072, so the carriage return counts
  // towards the limit although it is dropped.
  std::string padded = line + std::string(131071 - line.size() - 1, ' ') + "\r\n";
  ASSERT_EQ(padded.size(), 131072u);
  RunResult r = run(padded);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The key is written Notes and is still accepted. Outer blanks are trimmed, and the \r\n inside
  // the value becomes a single line feed.
  EXPECT_EQ(r.out, "{\"kind\":\"notes\",\"text\":\"a\\nb\"}\n");

  // One more byte before the line feed, 131,072 in place of 131,071, and the same content is
  // refused.
  std::string over = line + std::string(131072 - line.size(), ' ') + "\n";
  RunResult refused = run(over);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, kExpected);
}

TEST_F(Editor, RefusalsComeInTheOrderOfTheChecks) {
  // Five files and four read-only ones make nine, over the limit of eight, so both lists count
  // towards it.
  const std::string nine = R"("files":["a","b","c","d","e"],"readOnlyFiles":["f","g","h","i"])";
  // The cases pin details of the checks: Ask fails on case alone, newFiles does not go with ask,
  // and an edit without a prompt is refused once read-only files accompany the removal. A suite is
  // refused for an edit even under a valid name. One user turn without an answer is not a complete
  // exchange.
  const std::vector<Refusal> cases = {
      {request(R"("action":"translate","prompt":"x")"), kCodingRefusal},
      {request(R"("action":"Ask","prompt":"x")"), kCodingRefusal},
      {request(R"("action":"edit","prompt":"x",)" + nine), kCodingRefusal},
      {request(R"("action":"ask","prompt":"  ")"), kCodingRefusal},
      {request(R"("action":"ask","prompt":"x","newFiles":["n.py"])"), kCodingRefusal},
      {request(R"("action":"edit","removeFiles":["a.py"],"readOnlyFiles":["b.py"])"),
       kCodingRefusal},
      {request(R"("action":"edit","prompt":"x","testProfile":"python")"),
       "varnu: choose a test suite for a coding question\n"},
      {request(R"("action":"ask","prompt":"x","testProfile":"rust")"),
       "varnu: choose a test suite for a coding question\n"},
      {request(R"("action":"ask","prompt":"x","gitFollowUp":{"finding":"f"})"),
       "varnu: a Git review follow-up can only edit existing reviewed files\n"},
      {request(R"("action":"ask","prompt":"x","history":[{"role":"user","content":"q"}])"),
       "varnu: send up to six complete workbench exchanges\n"},
      // The connection is checked before the request's own limits.
      {R"({"action":"edit","server":"http://example.com","token":"t","prompt":"x",)" + nine +
           "}\n",
       "varnu: server must be an HTTPS origin or loopback HTTP origin\n"},
      {R"({"action":"validate-notes","notes":"a\u202eb"})" "\n",
       "varnu: enter up to 2,048 bytes of plain workbench notes\n"},
  };
  expectRefused(cases);
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(Editor, AskAnswersWithTheHistoryAndStreamsDeltasOnlyWhenAsked) {
  // One event carries both a phase and a delta, and the last fragment ends in U+2028, a line
  // separator; both matter to the outputs below.
  studio.on("POST", "/api/complete",
            Answer::events({R"({"phase":"queued"})", R"({"delta":"a <b> "})",
                            R"({"phase":"running","delta":"& c\u2028"})", R"({"done":true})"}));
  const std::string history =
      R"("history":[{"role":"user","content":"q1"},{"role":"assistant","content":"a1"}])";
  RunResult quiet = run(request(R"("action":"ask","model":"quality","prompt":" why? ",)" +
                                history));
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  const std::string answer =
      R"({"kind":"answer","text":"a \u003cb\u003e \u0026 c\u2028","history":[)"
      R"({"role":"user","content":"q1"},{"role":"assistant","content":"a1"},)"
      R"({"role":"user","content":"why?"},{"role":"assistant","content":"a \u003cb\u003e \u0026 c"}]})"
      "\n";
  EXPECT_EQ(quiet.out, answer);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(studio.requests().back().body,
            R"({"prompt":"why?","model":"quality","mode":"code","history":[)"
            R"({"role":"user","content":"q1"},{"role":"assistant","content":"a1"}]})");

  RunResult streamed = run(request(R"("action":"ask","model":"quality","prompt":"why?",)" +
                                   history + R"(,"stream":true,"queueProgress":true)"));
  ASSERT_EQ(streamed.exitCode, 0) << streamed.err;
  // Streaming adds delta and queue events ahead of the same final answer event, so a client that
  // ignores them loses nothing of the answer.
  EXPECT_EQ(streamed.out,
            "{\"kind\":\"queue\",\"text\":\"Queued on RunPod. Starting a worker can take a few "
            "minutes.\"}\n"
            "{\"kind\":\"delta\",\"text\":\"a \\u003cb\\u003e \"}\n"
            // An event's fragment comes before its phase.
            "{\"kind\":\"delta\",\"text\":\"\\u0026 c\\u2028\"}\n"
            "{\"kind\":\"queue\",\"text\":\"RunPod is generating.\"}\n" +
                answer);
}

TEST_F(Editor, AFailedEventWriteCancelsTheAnswerAndIsReportedFirst) {
  SKIP_UNDER_WINE("a shell that starts the Windows program");
  // Sends one fragment and then keeps the connection open, so the run can end before its time
  // limit just by cancelling the exchange.
  Answer hanging = Answer::sse({{"data: {\"delta\":\"Hel\"}\n\n", 0}});
  hanging.hangAfterChunks = true;
  studio.on("POST", "/api/complete", hanging);
  // Standard output is closed: the first delta cannot be written.
  RunOptions o = editorOptions(request(R"("action":"ask","model":"local","prompt":"q","stream":true)"));
  o.binary = "sh";
  // With sh -c the word after the script becomes $0, here the varnu path. The redirection closes
  // standard output, and exec replaces the shell, so the exit status is varnu's own.
  o.args = {"-c", "exec \"$0\" editor --stdio >&-", varnuBinary()};
  o.timeoutMs = 20000;
  RunResult r = runVarnu(o);
  EXPECT_FALSE(r.timedOut) << "the hanging answer was not cancelled";
  EXPECT_EQ(r.exitCode, 1);
  // The write error, joined with the cancelled exchange's.
  EXPECT_EQ(r.err, "varnu: write: Bad file descriptor\ncontext canceled\n");
}

TEST_F(Editor, AnOutputWhoseReaderWentAwayIsAWriteErrorNotADeathBySignal) {
  // The editor closed its end of our standard output before the event came.
  RunOptions o = editorOptions(R"({"action":"validate-notes","notes":"a"})" "\n");
  o.stdoutReaderGone = true;
  RunResult r = runVarnu(o);
  // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default. A signal
  // of 0 with status 1 shows that the write came back as an ordinary error.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "varnu: write: Broken pipe\n");

  // The same for the terminal's commands.
  o = options({"help"});
  o.stdoutReaderGone = true;
  r = runVarnu(o);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "varnu: write: Broken pipe\n");
}

TEST_F(Editor, PlanRecordsThePromptWithoutItsPrefix) {
  studio.on("POST", "/api/complete", Answer::reply("1. Do it"));
  RunResult r = run(request(R"("action":"plan","model":"local","prompt":"add a flag")"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, R"({"kind":"answer","text":"1. Do it","history":[)"
                   R"({"role":"user","content":"add a flag"},)"
                   R"({"role":"assistant","content":"1. Do it"}]})"
                   "\n");
  // The instruction for a plan goes to the model but stays out of the history above, so a later
  // request does not carry it along.
  EXPECT_NE(studio.requests().back().body.find("implementation plan"), std::string::npos);
}

TEST_F(Editor, ModelsListsTheRoutes) {
  studio.on("GET", "/api/models",
            Answer::json(R"([{"id":"local","name":"Local","location":"here","contextMax":8}])"));
  RunResult r = run(request(R"("action":"models")"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, R"({"kind":"models","models":[{"id":"local","name":"Local",)"
                   R"("location":"here","contextMax":8}]})"
                   "\n");
}

TEST_F(Editor, EditReviewAppliesAfterTheDecision) {
  project.write("app.py", "x = 1\n");
  studio.on("POST", "/api/complete", Answer::reply(rename));
  std::optional<VarnuProcess> p;
  std::string id = startUntil(p, request(R"("action":"edit","model":"local","prompt":"rename",)"
                                         R"("files":["app.py:1-1"])"),
                              "review");
  // startUntil gives an empty string when the event did not come in time, so the length is tested
  // before the identifier is used in a decision.
  ASSERT_EQ(id.size(), 26u) << p->out() << p->err();
  p->type(decision("apply", id));
  p->closeStdin();
  RunResult r = p->wait();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The selection app.py:1-1 comes back as selectionAfter, the same range here as one line
  // replaces one line.
  EXPECT_EQ(withoutIDs(r.out),
            R"({"kind":"review","review":"ID","files":[{"path":"app.py","before":"x = 1\n",)"
            R"("after":"y = 1\n","create":false,"selectionAfter":"app.py:1-1"}]})"
            "\n" +
                kAppliedRename);
  EXPECT_EQ(project.read("app.py"), "y = 1\n");

  // Until an undo decision names the review, nothing is restored.
  struct UndoCase {
    std::function<std::string(const std::string&)> line;
    int exitCode;
    std::string err;
  };
  // In turn: a broken line, another identifier, an unknown action, a discard, and input that ends
  // without a decision. The last two are normal endings with status 0. None uses up the edit's
  // undo record, so the next round can open a new review of it.
  const std::vector<UndoCase> refusals = {
      {[](const std::string&) { return std::string("{oops\n"); }, 1,
       "varnu: this undo review is no longer available\n"},
      {[](const std::string&) { return decision("undo", "AAAAAAAAAAAAAAAAAAAAAAAAAA"); }, 1,
       "varnu: this undo review is no longer available\n"},
      {[](const std::string& review) { return decision("redo", review); }, 1,
       "varnu: unknown undo review action\n"},
      {[](const std::string& review) { return decision("discard", review); }, 0, ""},
      {[](const std::string&) { return std::string(); }, 0, ""},
  };
  for (const UndoCase& c : refusals) {
    std::string undoID = startUntil(p, R"({"action":"undo"})" "\n", "undo-review");
    ASSERT_EQ(undoID.size(), 26u) << p->err();
    p->type(c.line(undoID));
    p->closeStdin();
    RunResult undone = p->wait();
    EXPECT_EQ(undone.exitCode, c.exitCode);
    EXPECT_EQ(undone.err, c.err);
    // The discard case is recognised by the text its function builds. Unlike a declined edit, its
    // event has neither text nor history.
    if (c.line(undoID).find("discard") != std::string::npos) {
      EXPECT_TRUE(undone.out.ends_with("\n{\"kind\":\"discarded\"}\n")) << undone.out;
    }
    EXPECT_EQ(project.read("app.py"), "y = 1\n");
  }

  // The undo review restores it and records the exchange after the incoming history.
  std::string undoID = startUntil(
      p, R"({"action":"undo","history":[{"role":"user","content":"q"},{"role":"assistant","content":"a"}]})" "\n",
      "undo-review");
  ASSERT_EQ(undoID.size(), 26u) << p->out() << p->err();
  p->type(decision("undo", undoID));
  RunResult undone = p->wait();  // stdin stays open: a second line is never read
  ASSERT_EQ(undone.exitCode, 0) << undone.err;
  EXPECT_EQ(withoutIDs(undone.out),
            R"({"kind":"undo-review","review":"ID","files":[{"path":"app.py","before":"y = 1\n",)"
            R"("after":"x = 1\n","create":false}],"undoBatches":1})"
            "\n"
            R"({"kind":"undone","text":"Restored the files affected by the last approved edit.",)"
            R"("history":[{"role":"user","content":"q"},{"role":"assistant","content":"a"},)"
            R"({"role":"user","content":"Undo the last approved edit."},)"
            R"({"role":"assistant","content":"Restored the files affected by the last approved edit."}]})"
            "\n");
  EXPECT_EQ(project.read("app.py"), "x = 1\n");
}

TEST_F(Editor, DiscardStaleIdentifiersAndTheEndOfInputLeaveTheFileAlone) {
  project.write("app.py", "x = 1\n");
  studio.on("POST", "/api/complete", Answer::reply(rename));
  const std::string line =
      request(R"("action":"edit","model":"local","prompt":"rename","files":["app.py"])");
  struct Case {
    std::function<std::string(const std::string&)> decisions;  // from the review identifier
    int exitCode;
    std::string lastEvent;  // the kind of the last event
    std::string err;
  };
  // Refusals leave review as the last event, because the reason goes to standard error and not
  // into the event stream. In the final case two decisions arrive in one write: the early revise
  // is answered and does not end the review, so the discard behind it is still read.
  const std::vector<Case> cases = {
      {[](const std::string& id) { return decision("discard", id); }, 0, "discarded", ""},
      {[](const std::string&) { return std::string(); }, 0, "review", ""},
      {[](const std::string&) { return decision("apply", "AAAAAAAAAAAAAAAAAAAAAAAAAA"); }, 1,
       "review", "varnu: this editor review is no longer available\n"},
      {[](const std::string&) { return std::string("{oops\n"); }, 1, "review",
       "varnu: this editor review is no longer available\n"},
      {[](const std::string& id) { return decision("merge", id); }, 1, "review",
       "varnu: unknown editor review action\n"},
      {[](const std::string& id) { return decision("verify", id, R"(,"profile":"rust")"); }, 1,
       "review", "varnu: choose the Python, Go, Node.js, or npm verification suite\n"},
      {[](const std::string& id) { return decision("revise", id) + decision("discard", id); }, 0,
       "discarded", ""},
  };
  for (const Case& c : cases) {
    std::optional<VarnuProcess> p;
    std::string id = startUntil(p, line, "review");
    ASSERT_EQ(id.size(), 26u) << p->err();
    p->type(c.decisions(id));
    p->closeStdin();
    RunResult r = p->wait();
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
    // Finds the start of the last event. The offset 9 skips the characters of {"kind":" and the
    // closing quote is compared too, so review cannot match a longer kind that begins with it.
    size_t last = r.out.rfind("{\"kind\":\"");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(r.out.substr(last + 9, c.lastEvent.size() + 1), c.lastEvent + "\"");
    EXPECT_EQ(project.read("app.py"), "x = 1\n");
  }
  // A revise before any failed test is answered, and the review goes on.
  std::optional<VarnuProcess> p;
  std::string id = startUntil(p, line, "review");
  p->type(decision("revise", id) + decision("discard", id));
  p->closeStdin();
  RunResult r = p->wait();
  EXPECT_EQ(afterFirstEvent(r.out),
            kRevisionError +
                R"({"kind":"discarded","text":"The user declined the proposed edits. The files were left unchanged.",)"
            R"("history":[{"role":"user","content":"rename"},{"role":"assistant","content":)"
            R"("The user declined the proposed edits. The files were left unchanged."}]})"
            "\n");
}

TEST_F(Editor, ARemovalWithoutATaskNeedsNoServerAndAFailedRunBlocksApply) {
  project.write("old.txt", "bye\n");
  // No server, no token, and no docker on PATH: the run cannot start.
  std::optional<VarnuProcess> p;
  RunOptions o = editorOptions(R"({"action":"edit","removeFiles":["old.txt"]})" "\n");
  // An unusable PATH makes the docker lookup fail on a machine that has it too.
  o.env = home.env({{"PATH", "/nonexistent"}});
  p.emplace(VarnuProcess::start(o));
  std::string id = nextReview(*p, "review", 0);
  ASSERT_EQ(id.size(), 26u) << p->err();
  p->type(decision("verify", id, R"(,"profile":"python")"));
  // Each wait makes sure that one decision has been answered before the next is sent, which keeps
  // the order of events certain.
  ASSERT_TRUE(p->waitForStdout("\"kind\":\"verification\"")) << p->err();
  p->type(decision("revise", id));
  ASSERT_TRUE(p->waitForStdout("\"kind\":\"revision-error\"")) << p->err();
  p->type(decision("apply", id));
  RunResult r = p->wait();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "varnu: a successful verification is required after a failed run\n");
  // The failed start is told by the text and by requiredProfile; the exit code in result stays 0
  // and must not be read as a pass. The removed file is shown with an empty after and remove set.
  EXPECT_EQ(withoutIDs(r.out),
            R"({"kind":"review","review":"ID","files":[{"path":"old.txt","before":"bye\n",)"
            R"("after":"","create":false,"remove":true}]})"
            "\n"
            R"({"kind":"verification","text":"verification requires a local Docker engine and the )"
            R"(docker CLI on PATH","result":{"output":"","exitCode":0},"requiredProfile":"python"})"
            "\n" +
                kRevisionError);
  EXPECT_EQ(project.read("old.txt"), "bye\n");
  EXPECT_TRUE(studio.requests().empty());

  // Another suite is refused after the failure; without a test the removal applies.
  p.reset();
  std::string again = startUntil(p, R"({"action":"edit","removeFiles":["old.txt"]})" "\n",
                                 "review");
  p->type(decision("verify", again, R"(,"profile":"python")"));
  ASSERT_TRUE(p->waitForStdout("\"kind\":\"verification\"")) << p->err();
  p->type(decision("verify", again, R"(,"profile":"go")"));
  RunResult other = p->wait();
  EXPECT_EQ(other.err,
            "varnu: repeat the failed verification suite before approving this proposal\n");

  // A new process starts without the failed run of the earlier ones, so apply is accepted here
  // without a test.
  std::string fresh = startUntil(p, R"({"action":"edit","removeFiles":["old.txt"]})" "\n",
                                 "review");
  p->type(decision("apply", fresh));
  RunResult applied = p->wait();
  ASSERT_EQ(applied.exitCode, 0) << applied.err;
  EXPECT_NE(applied.out.find(R"({"kind":"applied","text":"Applied the approved changes to old.txt.",)"
                             R"("history":[{"role":"user","content":"Remove the selected files."})"),
            std::string::npos)
      << applied.out;
  EXPECT_FALSE(std::filesystem::exists(project.path() + "/old.txt"));
}

TEST_F(Editor, AnEditWithoutChangesAnswersOnly) {
  project.write("app.py", "x = 1\n");
  studio.on("POST", "/api/complete", Answer::reply(R"({"summary":"Nothing","files":[]})"));
  // No review event comes, so the run ends without a decision. The model's summary, Nothing, is
  // replaced by a fixed text.
  RunResult r = run(request(R"("action":"edit","model":"local","prompt":"tidy","files":["app.py"])"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, R"({"kind":"answer","text":"No file changes proposed.","history":[)"
                   R"({"role":"user","content":"tidy"},)"
                   R"({"role":"assistant","content":"No file changes proposed."}]})"
                   "\n");
}

TEST_F(Editor, SavedSessionsNeedOnlyTheOrigin) {
  // No token is given. The sessions are handled without contacting the server, yet its origin is
  // still required to be well formed.
  const std::string origin = R"({"server":")" + studio.origin() + "\",";
  RunResult empty = run(origin + R"("action":"list-sessions"})" "\n");
  ASSERT_EQ(empty.exitCode, 0) << empty.err;
  // An empty list leaves the sessions member out altogether.
  EXPECT_EQ(empty.out, "{\"kind\":\"sessions\"}\n");

  project.write("a.py", "a\n");
  // The name is stored without its outer blanks. gone.py does not exist in the project and is left
  // out of paths and counted in skipped when the session is loaded.
  RunResult saved = run(origin + R"("action":"save-session","name":" Work ","notes":"n",)"
                                 R"("files":["a.py","gone.py"],"history":[{"role":"user",)"
                                 R"("content":"q"},{"role":"assistant","content":"a"}]})" "\n");
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  EXPECT_EQ(saved.out, "{\"kind\":\"saved\",\"text\":\"Work\"}\n");

  RunResult listed = run(origin + R"("action":"list-sessions"})" "\n");
  EXPECT_EQ(listed.out.rfind(R"({"kind":"sessions","sessions":[{"name":"Work","updatedMs":)", 0),
            0u)
      << listed.out;
  // Names are matched without regard to case: work loads and WORK deletes the session saved as
  // Work.
  RunResult loaded = run(origin + R"("action":"load-session","name":"work"})" "\n");
  ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
  EXPECT_NE(loaded.out.find(R"("history":[{"role":"user","content":"q"},{"role":"assistant",)"
                            R"("content":"a"}],"notes":"n","paths":["a.py"],"skipped":1}})"),
            std::string::npos)
      << loaded.out;
  RunResult deleted = run(origin + R"("action":"delete-session","name":"WORK"})" "\n");
  EXPECT_EQ(deleted.out, "{\"kind\":\"deleted\"}\n");
  RunResult bad = run(R"({"server":"ftp://x","action":"list-sessions"})" "\n");
  EXPECT_EQ(bad.err, "varnu: server must be an HTTPS origin or loopback HTTP origin\n");
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(Editor, GitReviewAnswersWithTheFinding) {
  studio.on("POST", "/api/complete", Answer::reply("Finding: the loop is off by one.", 3));
  // A blank prompt is accepted for this action and replaced by a standard sentence, as the history
  // shows.
  RunResult r = run(request(R"("action":"git-review","model":"local","prompt":"  ",)"
                            R"("patch":"--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n")"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("delta"), std::string::npos);
  EXPECT_NE(r.out.find(R"("history":[{"role":"user","content":"Review the Git diff below."},)"
                       R"({"role":"assistant","content":"Finding: the loop is off by one."}],)"
                       R"("reviewFinding":")"),
            std::string::npos)
      << r.out;
}

TEST_F(Editor, ContextActionsKeepAbsentTermsApartFromEmptyOnes) {
  SKIP_UNDER_WINE("git");
  project.write("app.py", "def retry_delay():\n    return 1\n");
  project.git({"add", "app.py"});
  project.git({"commit", "-q", "-m", "app"});
  // The commit gives a base and this write a one-line difference, so changed-lines and the preview
  // have something to report.
  project.write("app.py", "def retry_delay():\n    return 2\n");
  RunResult changed = run(R"({"action":"changed-lines"})" "\n");
  ASSERT_EQ(changed.exitCode, 0) << changed.err;
  // Here terms is null, as the request gave no words to look for, while the search below lists the
  // words of its prompt.
  EXPECT_NE(changed.out.find(R"("terms":null,"change":"Changed lines")"), std::string::npos)
      << changed.out;
  RunResult found = run(R"({"action":"find-context","prompt":"retry delay"})" "\n");
  ASSERT_EQ(found.exitCode, 0) << found.err;
  EXPECT_NE(found.out.find(R"("terms":["retry","delay"])"), std::string::npos) << found.out;

  studio.on("POST", "/api/complete", Answer::reply(R"({"queries":["retry_delay"]})"));
  RunResult explored = run(request(R"("action":"explore-context","model":"local",)"
                                   R"("prompt":" where is the delay ","files":["app.py"])"));
  ASSERT_EQ(explored.exitCode, 0) << explored.err;
  // The start and the end are compared and the part between is left open. The query in the output
  // comes from the model's reply, not from the prompt.
  EXPECT_TRUE(explored.out.starts_with(R"({"kind":"context","context":{"matches":[{"path":"app.py",)"))
      << explored.out;
  EXPECT_TRUE(explored.out.ends_with(R"("limited":false,"queries":["retry_delay"]}})" "\n"))
      << explored.out;

  RunResult preview = run(R"({"action":"git-review-preview","files":["app.py"]})" "\n");
  ASSERT_EQ(preview.exitCode, 0) << preview.err;
  EXPECT_TRUE(preview.out.starts_with(
      R"({"kind":"git-review-preview","gitReview":{"patch":"--- a/app.py\n+++ b/app.py\n)"))
      << preview.out;
}

TEST_F(Editor, TheReferenceClientDrivesARevisionlessReviewFromAScript) {
  SKIP_UNDER_WINE("a reference client that starts the Windows program");
  project.write("app.py", "x = 1\n");
  studio.on("POST", "/api/complete", Answer::reply(rename));
  // Each decision names the event it waits for, so revise answers the review and apply answers the
  // error that follows. The script holds no identifiers, which the client has to take from the
  // events.
  project.write("script.json",
                R"({"request":{"action":"edit","model":"local","prompt":"rename",)"
                R"("files":["app.py"]},"decisions":[)"
                R"({"on":"review","send":{"action":"revise"}},)"
                R"({"on":"revision-error","send":{"action":"apply"}}]})");
  // The varnu options are reused to start python3, with the client, the script's name and the
  // varnu path as its arguments.
  RunOptions o = options({EDITOR_CLIENT, "script.json", varnuBinary()});
  o.binary = "python3";
  RunResult r = runVarnu(o);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(afterFirstEvent(r.out),
            kRevisionError + kAppliedRename);
  EXPECT_EQ(project.read("app.py"), "y = 1\n");

  // A script without decisions closes the input at the review: nothing changes.
  project.write("script.json", R"({"request":{"action":"edit","model":"local",)"
                               R"("prompt":"rename","files":["app.py"]}})");
  // app.py now holds y = 1, so the earlier answer would no longer match and a new one is
  // registered.
  studio.on("POST", "/api/complete",
            Answer::reply(R"j({"summary":"Back","files":[{"path":"app.py","find":"y = 1","lines":["x = 1"]}]})j"));
  RunResult closed = runVarnu(o);
  ASSERT_EQ(closed.exitCode, 0) << closed.err;
  // One line feed, at the very end, means one event: the review itself.
  EXPECT_EQ(closed.out.find('\n'), closed.out.size() - 1) << closed.out;
  EXPECT_EQ(project.read("app.py"), "y = 1\n");
}

}  // namespace
}  // namespace varnu::testing
