// The editor protocol's workbench actions through the built binary: notes
// drafting, compaction into a checkpoint session, copying to the paired
// project, and npm preparation through a stand-in docker program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "base/json.h"
#include "base/json_codec.h"
#include "editor_fixture.h"
#include "studio/workbench_notes.h"
#include "support/fixtures.h"

namespace varnu::testing {
namespace {

const std::string kExchange =
    R"([{"role":"user","content":"q?"},{"role":"assistant","content":"Answer \u003cb\u003e."}])";

class EditorWorkbench : public EditorTest {
 protected:
  // A request line naming the server only: sessions need no token.
  std::string local(const std::string& members) const {
    // Members come without the outer braces, which are added here with the newline that ends a
    // request line.
    return R"({"server":")" + studio.origin() + R"(",)" + members + "}\n";
  }
  // Keeps the order in which the requests were recorded, which the tests rely on when they compare
  // by index. The HTTP method is not looked at.
  std::vector<RecordedRequest> requestsTo(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : studio.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
};

TEST_F(EditorWorkbench, DraftNotesRefinesTheNotesBatchByBatch) {
  // This context limit goes with the 512 passed to summaryBatches below: the contexts sent are
  // compared with batches cut at 512, so changing one number alone breaks the match.
  studio.on("GET", "/api/models", Answer::json(R"([{"id":"small","contextMax":3643}])"));
  studio.onSequence("POST", "/api/complete",
                    {Answer::reply("note one"), Answer::reply("note two"),
                     Answer::reply("note <three>")});
  // At 700 characters this reply is longer than the 512 passed to summaryBatches, which pushes the
  // transcript beyond one batch.
  const std::string longReply(700, 'r');
  const std::vector<wire::Message> transcript = {
      {"user", "first?"}, {"assistant", longReply}, {"user", "second?"}, {"assistant", "Short."}};
  // The expected batches come from the same function the studio library offers, so the loop below
  // checks which batch is sent when, not where the cuts fall.
  const std::vector<std::string> batches = *studio::summaryBatches(transcript, 512);
  // Three replies are queued above and three notes are expected below, so another batch count
  // would make the rest meaningless.
  ASSERT_EQ(batches.size(), 3u);

  RunResult r = run(request(R"("action":"draft-notes","model":"small","notes":" keep it short ",)"
                            R"("history":)" + base::encodeJson(transcript)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The third reply alone becomes the draft; the two before it served as notes for the next batch.
  EXPECT_EQ(r.out, R"({"kind":"notes-draft","text":"note \u003cthree\u003e"})" "\n");
  EXPECT_EQ(r.err, "");

  // A rolling summary on the server: each batch carries the notes of the one before.
  std::vector<RecordedRequest> sent = requestsTo("/api/complete");
  // Must stop the test on a mismatch, because the loop indexes batches and notesSent by the number
  // of requests sent.
  ASSERT_EQ(sent.size(), 3u);
  // The user's notes go out with the outer spaces trimmed, then replies one and two follow. Reply
  // three has no later batch to travel with.
  const std::string notesSent[] = {"keep it short", "note one", "note two"};
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    base::JsonValue body = *base::parseJson(sent[i].body);
    EXPECT_EQ(body.find("mode")->text(), "workbench-summary");
    EXPECT_EQ(body.find("model")->text(), "small");
    EXPECT_EQ(body.find("context")->text(), batches[i]);
    EXPECT_EQ(body.find("workbenchNotes")->text(), notesSent[i]);
  }
  // One look at the model list serves all three batches.
  EXPECT_EQ(requestsTo("/api/models").size(), 1u);
}

TEST_F(EditorWorkbench, DraftNotesRefusesBeforeSendingATranscript) {
  // The third case needs this list: "large" is refused because "small" is its sole entry.
  studio.on("GET", "/api/models", Answer::json(R"([{"id":"small","contextMax":3643}])"));
  // The first line is written out in full so that it can name a plain HTTP server that is not
  // loopback. The other two use the fake Studio and fail on a missing history and an unknown
  // model.
  expectRefused({
      {R"({"action":"draft-notes","server":"http://example.com","token":"t","model":"small",)"
       R"("history":)" + kExchange + "}\n",
       "varnu: server must be an HTTPS origin or loopback HTTP origin\n"},
      {request(R"("action":"draft-notes","model":"small")"),
       "varnu: complete an exchange before drafting workbench notes\n"},
      {request(R"("action":"draft-notes","model":"large","history":)" + kExchange),
       "varnu: this model route is unavailable\n"},
  });
  EXPECT_TRUE(requestsTo("/api/complete").empty());
}

TEST_F(EditorWorkbench, CompactionSavesACheckpointOnlyForAGoodDraft) {
  project.write("a.py", "a\n");
  // Notes are left out here so that the bad-notes case can add its own without repeating the key.
  const std::string bare =
      R"("action":"compact-workbench","files":["a.py"],"history":)" + kExchange;
  const std::string compact = bare + R"(,"notes":"old notes")";
  // Each line breaks one rule. The draft is missing, then blank, then holds U+202E, the
  // right-to-left override, which is neither whitespace nor too long and so is refused for the
  // character itself. After that come a good draft without history, the same character in the
  // notes, and an ftp server, written by hand because local() would name the fake Studio.
  expectRefused({
      {local(compact), "varnu: save a draft between 1 and 2,048 bytes to compact the workbench\n"},
      {local(compact + R"(,"draft":"  \n ")"),
       "varnu: save a draft between 1 and 2,048 bytes to compact the workbench\n"},
      {local(compact + R"(,"draft":"a\u202eb")"),
       "varnu: save a draft between 1 and 2,048 bytes to compact the workbench\n"},
      {local(R"("action":"compact-workbench","draft":"pinned")"),
       "varnu: there is no transcript to compact\n"},
      {local(bare + R"(,"notes":"a\u202eb","draft":"pinned")"),
       "varnu: enter up to 2,048 bytes of plain workbench notes\n"},
      {R"({"server":"ftp://x",)" + compact + R"(,"draft":"pinned"})" "\n",
       "varnu: server must be an HTTPS origin or loopback HTTP origin\n"},
  });
  // None of the six refusals left a checkpoint behind. An empty list leaves out the "sessions"
  // member, so this comparison has to come before the successful compaction.
  EXPECT_EQ(run(local(R"("action":"list-sessions")")).out, "{\"kind\":\"sessions\"}\n");

  RunResult r = run(local(compact + R"(,"draft":" pinned <n> ")"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::smatch found;
  // The time and the 16 hex digits vary between runs, so the pattern fixes their shape and
  // captures the whole name. The re delimiter is needed because the pattern contains a parenthesis
  // followed by a quote, which would end a plain raw string.
  const std::regex compacted(
      R"re(\{"kind":"compacted","compacted":\{"notes":"pinned \\u003cn\\u003e","checkpoint":)re"
      R"re("(Before compaction \d{4}-\d\d-\d\d \d\d-\d\d-\d\d [0-9a-f]{16})"\}\}\n)re");
  ASSERT_TRUE(std::regex_match(r.out, found, compacted)) << r.out;
  // The match refers into r.out, so the name is copied out while r is unchanged.
  const std::string checkpoint = found[1];

  // The checkpoint is an ordinary session: listed, and holding the previous
  // transcript with the notes it had, not the draft.
  RunResult listed = run(local(R"("action":"list-sessions")"));
  // The comparison stops before the updatedMs value, which depends on the clock.
  EXPECT_TRUE(listed.out.starts_with(R"({"kind":"sessions","sessions":[{"name":")" + checkpoint +
                                     R"(","updatedMs":)"))
      << listed.out;
  // The name matched above holds just letters, digits, spaces and hyphens, so it can go into the
  // JSON without escaping.
  RunResult loaded = run(local(R"("action":"load-session","name":")" + checkpoint + "\""));
  ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
  // The paths come from the "files" of the compaction request.
  EXPECT_NE(loaded.out.find(R"("history":)" + kExchange +
                            R"(,"notes":"old notes","paths":["a.py"])"),
            std::string::npos)
      << loaded.out;
  // Compaction and the session actions stay local, even though the request lines name a server.
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(EditorWorkbench, CopyPreviewSendsNothingAndTheCopyChecksThePreviewedProject) {
  // Five lookups meet two answers: the first gets the 404 and the other four get p1, so the last
  // answer has to repeat.
  studio.onSequence("GET", "/api/sync/project",
                    {Answer::raw(404, "application/json", R"({"error":"not paired"})"),
                     Answer::json(R"({"id":"p1","name":"Shop <1>"})")});
  // The second answer names p2 although p1 is paired, which makes the last case fail on the reply,
  // after its copy was sent.
  studio.onSequence(
      "POST", "/api/sync/chats",
      {Answer::json(R"({"id":"c9","title":"Mine","mode":"code","projectId":"p1"})"),
       Answer::json(R"({"id":"c10","title":"Other","mode":"code","projectId":"p2"})")});
  const std::string history = R"(,"history":)" + kExchange;
  struct Case {
    std::string line;
    int exitCode;
    std::string out;
    std::string err;
  };
  // The order matters, since the cases use up the queued answers in turn. The first has no history
  // and is refused before the project lookup, so the 404 falls to the second.
  const std::vector<Case> cases = {
      {request(R"("action":"copy-preview")"), 1, "",
       "varnu: complete an exchange before copying a workbench\n"},
      {request(R"("action":"copy-preview")" + history), 1, "",
       "varnu: connect a project sync token before copying this workbench\n"},
      {request(R"("action":"copy-preview")" + history), 0,
       R"({"kind":"copy-preview","project":{"id":"p1","name":"Shop \u003c1\u003e"}})" "\n", ""},
      // Re-paired since the preview: refused before anything is copied.
      {request(R"("action":"copy-session","projectId":"p0")" + history), 1, "",
       "varnu: the paired project changed before copying\n"},
      {request(R"("action":"copy-session","projectId":"p1","name":"Mine")" + history), 0,
       R"({"kind":"copied","chat":{"id":"c9","title":"Mine","touched":0,"mode":"code",)"
       R"("projectId":"p1"}})" "\n",
       ""},
      {request(R"("action":"copy-session","projectId":"p1")" + history), 1, "",
       "varnu: Studio returned a conversation for a different project\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RunResult r = run(c.line);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Only the two approved copies reached the copy endpoint, with the title when given.
  const std::string messages =
      R"("messages":[{"role":"user","content":"q?"},{"role":"assistant","content":"Answer <b>."}]})";
  std::vector<std::string> copies;
  for (const RecordedRequest& r : requestsTo("/api/sync/chats")) copies.push_back(r.body);
  // The last case counts here because it failed after sending. Without a name the title is left
  // out altogether, and '<' goes to Studio unescaped, unlike in the editor's events.
  EXPECT_EQ(copies, (std::vector<std::string>{R"({"title":"Mine",)" + messages + "\n",
                                              "{" + messages + "\n"}));
  // Six cases less the one without history: previews and copies both look the pairing up afresh.
  EXPECT_EQ(requestsTo("/api/sync/project").size(), 5u);
}

// A docker program that plays a local engine: the image and the volume exist,
// and the preparation container prints `output` and exits with `status`. Each
// command it is given is appended to its log.
class EditorPrepareNPM : public EditorTest {
 protected:
  EditorPrepareNPM() {
    project.write("package.json", R"({"name":"app"})");
    // Nothing to download: the lock has its root entry alone.
    project.write("package-lock.json", R"({"lockfileVersion":3,"packages":{"":{"name":"app"}}})");
    project.git({"add", "package.json", "package-lock.json"});
  }

  RunResult prepare(const std::string& output, int status) {
    const std::string dir = bin.path();
    writeFile(dir + "/output", output);
    // The script drops the --host pair, so $1 is the docker command and log lines start with it.
    // Creating a volume saves the label's value in the key file, and inspecting one prints it
    // back, so the volume appears to match what was asked for. A command with no branch prints
    // nothing and succeeds, as an unmatched case returns 0.
    writeFile(dir + "/docker", R"SH(#!/bin/sh
shift 2  # --host ENDPOINT
echo "$*" >> ")SH" + dir + R"SH(/log"
case "$1" in
  image) case "$4" in
      "{{.Id}}") echo sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef ;;
      *) echo linux/amd64 ;;
    esac ;;
  volume) case "$2" in
      create) for a; do case "$a" in io.varnu.npm-dependencies=*) key=${a#*=} ;; esac; done
              echo "$key" > ")SH" + dir + R"SH(/key" ;;
      inspect) echo "local 0 $(cat ")SH" + dir + R"SH(/key")" ;;
    esac ;;
  start) cat ")SH" + dir + R"SH(/output"; exit )SH" + std::to_string(status) + R"SH( ;;
  inspect) echo "exited )SH" + std::to_string(status) + R"SH(" ;;
esac
)SH");
    ::chmod((dir + "/docker").c_str(), 0755);
    RunOptions o = editorOptions(R"({"action":"prepare-npm"})" "\n");
    o.env = home.env({{"PATH", dir + ":" + home.env().at("PATH")},
                      {"DOCKER_HOST", "unix:///nonexistent/docker.sock"}});
    return runVarnu(o);
  }

  std::string log() const { return readFile(bin.path() + "/log"); }

  // Holds the script with its output, key and log files. Each test gets a new fixture, so it
  // starts out empty.
  TempDir bin;
};

TEST_F(EditorPrepareNPM, TheContainersOutputBecomesTheEvent) {
  SKIP_UNDER_WINE("Docker");
  RunResult ok = prepare("added 0 packages <ok>\n", 0);
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  // The container's text, a blank line and a closing sentence are joined into one event.
  EXPECT_EQ(ok.out, R"({"kind":"npm-prepared","text":"added 0 packages \u003cok\u003e\n\n)"
                    R"(Prepared npm dependencies for this project.\n"})" "\n");
  EXPECT_EQ(ok.err, "");
  // The leading newline anchors the match to the start of a log line, and the hex part of the
  // container name is left open.
  EXPECT_TRUE(std::regex_search(log(), std::regex("\nstart --attach varnu-npm-[0-9a-f]+-prepare\n")))
      << log();

  // npm failed and said why: reported as an event, and the request succeeds.
  RunResult failed = prepare("npm error boom\n", 1);
  EXPECT_EQ(failed.exitCode, 0) << failed.err;
  EXPECT_EQ(failed.out, R"({"kind":"npm-prepare-error","text":"npm error boom\n\n)"
                        R"(npm dependency preparation failed with exit code 1"})" "\n");
  EXPECT_EQ(failed.err, "");

  // Without output there is nothing to show: the error ends the request.
  RunResult silent = prepare("", 3);
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_EQ(silent.out, "");
  // The container's status 3 appears in the message, while the program itself exits with 1.
  EXPECT_EQ(silent.err, "varnu: npm dependency preparation failed with exit code 3\n");
}

TEST_F(EditorPrepareNPM, ErrorsBeforeTheContainerRanEndTheRequest) {
  RunOptions o = editorOptions(R"({"action":"prepare-npm"})" "\n");
  // PATH is just the directory that prepare() would have filled, so no docker program can be
  // found.
  o.env = home.env({{"PATH", bin.path()}});
  RunResult r = runVarnu(o);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "varnu: verification requires a local Docker engine and the docker CLI on PATH\n");
}

}  // namespace
}  // namespace varnu::testing
