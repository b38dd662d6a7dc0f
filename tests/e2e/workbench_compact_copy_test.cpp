// The workbench's /compact and /copy, and /edit under --verify without a
// Docker engine, through the built binary on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <regex>

#include "studio/workbench_notes.h"
#include "support/fake_studio.h"
#include "support/studio_project.h"
#include "workbench_session.h"

namespace varnu::testing {
namespace {

// Checks typed-word confirmations in an interactive session by queuing fake server answers, typing
// commands, then comparing both output streams and the recorded requests. The fixture's
// confirmed() counts the prompts already on standard error before it types, so an earlier showing
// is not taken for the new one. Queued answers are handed out in request order, which ties each
// script to the order of commands in its test. newOut() and newErr() return what came since their
// last call, so leaving one out changes the next exact comparison.
const std::string kDraftPrompt = "Type DRAFT to continue: ";
const std::string kCompactPrompt = "Type COMPACT to save the transcript and pin these notes: ";
// The leading newline belongs to the prompt; in the comparisons of standard error it follows the
// newline that already ends the introduction.
const std::string kCopyPrompt = "\nType COPY to save this transcript as a Code conversation: ";

class WorkbenchCompact : public Workbench {
 protected:
  void SetUp() override { SKIP_UNDER_WINE("a pseudo-terminal"); }
  // Questions and summaries share one path, so the mode field tells them apart. The sending order
  // is kept, which lets the first test match entry i with batch i.
  std::vector<base::JsonValue> summaries() const {
    std::vector<base::JsonValue> out;
    for (const base::JsonValue& v : completions()) {
      if (text(v, "mode") == "workbench-summary") out.push_back(v);
    }
    return out;
  }
  // Counts since the start of the test, whatever the HTTP method. The comparison yields 0 or 1, so
  // a matching path adds one.
  size_t requestsTo(std::string_view path) const {
    size_t n = 0;
    for (const RecordedRequest& r : studio.requests()) n += r.path == path;
    return n;
  }
  // Types `line`, answers each of `prompts` with its word in turn, and waits
  // for the loop's next prompt.
  static bool confirmed(Session& s, const std::string& line,
                        const std::vector<std::pair<std::string, std::string>>& prompts) {
    // Counted before typing: a prompt may show before the test looks.
    const size_t loop = occurrences(s.p.err(), kPrompt);
    // All baselines are taken before typing, so the prompts of one call must differ: one listed
    // twice would get its second word typed on the first showing. Across calls repeats are fine:
    // the cancelled /copy below starts from a baseline of 1 and waits for showing 2.
    std::vector<size_t> shown;
    for (const auto& [prompt, word] : prompts) shown.push_back(occurrences(s.p.err(), prompt));
    s.p.type(line + "\n");
    for (size_t i = 0; i < prompts.size(); ++i) {
      if (!s.answer(prompts[i].first, prompts[i].second, shown[i])) return false;
    }
    return s.waitFor(kPrompt, loop + 1);
  }
};

TEST_F(WorkbenchCompact, DraftsInBatchesAndTheCheckpointRestoresTheTranscript) {
  // The expected batches are computed for a limit of 512, and what the program sends with this
  // model list has to equal them, so the two numbers change together.
  studio.on("GET", "/api/models", Answer::json(R"([{"id":"small","contextMax":3643}])"));
  const std::string longReply(700, 'r');
  // Seven answers in request order: two questions, three summary batches, the question after
  // compaction and the one after /resume. One batch more or less would shift the later replies.
  studio.onSequence("POST", "/api/complete",
                    {Answer::reply(longReply), Answer::reply("Short."), Answer::reply("note one"),
                     Answer::reply("note two"), Answer::reply("note <three>"),
                     Answer::reply("After."), Answer::reply("Again.")});
  // Must mirror the questions typed and the replies queued, since the expected batches are cut
  // from it.
  const std::vector<wire::Message> transcript = {{"user", "first?"},
                                                 {"assistant", longReply},
                                                 {"user", "second?"},
                                                 {"assistant", "Short."}};
  // The expected values come from the splitter itself, so this test covers how the batches are
  // sent and chained, not where the text is cut.
  const std::vector<std::string> batches = *studio::summaryBatches(transcript, 512);
  ASSERT_EQ(batches.size(), 3u);

  Session s(workbench({"--model", "small"}));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.line("/notes keep it short"));
  ASSERT_TRUE(s.line("first?"));
  ASSERT_TRUE(s.line("second?"));
  s.newOut();
  s.newErr();
  ASSERT_TRUE(confirmed(s, "/compact", {{kDraftPrompt, "DRAFT"}, {kCompactPrompt, "COMPACT"}}))
      << s.p.err();
  // The draft is the reply to the last batch; the two earlier notes are intermediate and are not
  // shown.
  EXPECT_EQ(s.newOut(), "\n[Draft workbench notes]\nnote <three>\n\n");
  const std::string err = s.newErr();
  std::smatch found;
  // The checkpoint name holds a time and 16 hex digits that differ from run to run, so it is
  // captured for use with /resume. The final newline stays outside the group but inside the whole
  // match, which the next comparison reuses.
  const std::regex pinned(
      "Pinned the notes\\. Restore the prior workbench with /resume (Before compaction "
      "\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d [0-9a-f]{16})\n");
  ASSERT_TRUE(std::regex_search(err, found, pinned)) << err;
  const std::string checkpoint = found[1];
  EXPECT_EQ(err, "Send 2 retained exchanges, including any code quoted in them, and pinned notes "
                 "to small? Longer transcripts may use several model requests.\n" +
                     kDraftPrompt + kCompactPrompt + found[0].str() + kPrompt);

  // The notes stand in for the transcript.
  ASSERT_TRUE(s.line("/notes"));
  EXPECT_EQ(s.newOut(), "note <three>\n");
  ASSERT_TRUE(s.line("third?"));
  ASSERT_TRUE(s.line("/sessions"));
  std::string listed = s.newOut();
  EXPECT_TRUE(listed.ends_with("\t" + checkpoint + "\n")) << listed;
  s.newErr();
  ASSERT_TRUE(s.line("/resume " + checkpoint));
  EXPECT_EQ(s.newErr(), "Resumed \"" + checkpoint + "\" \u00b7 0 selected.\n" + kPrompt);
  // Resuming replaces the conversation: the old notes and both exchanges are back, and the
  // question asked after compaction is gone.
  EXPECT_EQ(s.newOut(), "\n[Workbench notes]\nkeep it short\n\n[You]\nfirst?\n\n[Varnu]\n" +
                            longReply + "\n\n[You]\nsecond?\n\n[Varnu]\nShort.\n");
  ASSERT_TRUE(s.line("fourth?"));
  s.p.type("/exit\n");
  ASSERT_EQ(s.p.wait().exitCode, 0);

  // A rolling summary: each batch carries the notes of the one before.
  std::vector<base::JsonValue> sent = summaries();
  ASSERT_EQ(sent.size(), 3u);
  // The first batch goes out with the notes pinned by the user, the next two with the reply to the
  // batch before.
  const std::string notesSent[] = {"keep it short", "note one", "note two"};
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text(sent[i], "context"), batches[i]);
    EXPECT_EQ(text(sent[i], "workbenchNotes"), notesSent[i]);
    EXPECT_EQ(text(sent[i], "model"), "small");
    // The transcript travels in the context field alone. text() gives an empty string for an
    // absent key too, so a missing prompt also passes.
    EXPECT_EQ(text(sent[i], "prompt"), "");
    EXPECT_EQ(history(sent[i]), "");
  }
  std::vector<base::JsonValue> all = completions();
  // Entries 0 and 1 are the first questions, 2 to 4 the summaries, 5 follows compaction and 6
  // follows /resume.
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(text(all[5], "prompt"), "third?");
  EXPECT_EQ(history(all[5]), "");
  EXPECT_EQ(text(all[5], "workbenchNotes"), "note <three>");
  EXPECT_EQ(history(all[6]), "user:first?\nassistant:" + longReply +
                                 "\nuser:second?\nassistant:Short.\n");
  EXPECT_EQ(text(all[6], "workbenchNotes"), "keep it short");
}

TEST_F(WorkbenchCompact, DecliningSendsNothingOrKeepsTheTranscript) {
  // With this large context the short transcript fits one batch, so a single queued draft is
  // enough.
  studio.on("GET", "/api/models", Answer::json(R"([{"id":"local","contextMax":100000}])"));
  studio.onSequence("POST", "/api/complete",
                    {Answer::reply("Answer."), Answer::reply("drafted"), Answer::reply("Later.")});
  Session s(workbench({}));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.line("q?"));
  s.newOut();
  s.newErr();

  // Declined at DRAFT: not even the route list is asked for.
  ASSERT_TRUE(confirmed(s, "/compact", {{kDraftPrompt, "draft"}}));
  // The lower-case word counts as a refusal: the match is exact, and the loop's prompt follows at
  // once.
  EXPECT_EQ(s.newErr(), "Send 1 retained exchanges, including any code quoted in them, and "
                        "pinned notes to local? Longer transcripts may use several model "
                        "requests.\n" + kDraftPrompt + kPrompt);
  EXPECT_EQ(requestsTo("/api/models"), 0u);
  EXPECT_EQ(requestsTo("/api/complete"), 1u);

  // Declined at COMPACT: the draft was shown, nothing is saved or replaced.
  ASSERT_TRUE(confirmed(s, "/compact", {{kDraftPrompt, "DRAFT"}, {kCompactPrompt, "COMPACT!"}}));
  EXPECT_EQ(s.newOut(), "\n[Draft workbench notes]\ndrafted\n\n");
  EXPECT_TRUE(s.newErr().ends_with(kCompactPrompt + "Kept the current transcript and notes.\n" +
                                   kPrompt));
  ASSERT_TRUE(s.line("/sessions"));
  // The checkpoint is not written while the draft is being made, so a refusal at the second prompt
  // leaves no saved session behind.
  EXPECT_EQ(s.newErr(), "No saved sessions for this project.\n" + kPrompt);
  ASSERT_TRUE(s.line("/notes"));
  EXPECT_EQ(s.newErr(), "No workbench notes.\n" + kPrompt);
  ASSERT_TRUE(s.line("again?"));
  s.p.type("/exit\n");
  ASSERT_EQ(s.p.wait().exitCode, 0);
  std::vector<base::JsonValue> all = completions();
  // The first question, one draft and the last question; the compaction declined at the first
  // prompt added no request.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(history(all[2]), "user:q?\nassistant:Answer.\n");
}

TEST_F(WorkbenchCompact, CopyShowsTheTranscriptAndChecksTheProject) {
  // The first lookup fails and refuses the first /copy. The name in the second answer carries an
  // escape character, which must reach the terminal as the replacement character.
  studio.onSequence("GET", "/api/sync/project",
                    {Answer::raw(404, "application/json", R"({"error":"not paired"})"),
                     Answer::json(R"({"id":"p1","name":"Shop\u001b"})")});
  // A cancelled copy posts nothing, so these two answers go to the two confirmed copies. The
  // second names project p2 instead of p1, which causes the refusal at the end.
  studio.onSequence(
      "POST", "/api/sync/chats",
      {Answer::json(R"({"id":"c9","title":"Server title","mode":"code","projectId":"p1"})"),
       Answer::json(R"({"id":"c10","title":"Other","mode":"code","projectId":"p2"})")});
  studio.on("POST", "/api/complete", Answer::reply("Answer <b>."));
  Session s(workbench({}));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.line("q?"));
  s.newOut();
  s.newErr();
  const std::string shown = "\n[You]\nq?\n\n[Varnu]\nAnswer <b>.\n";
  const std::string intro =
      "Copy the transcript below to \"Shop\ufffd\". Messages can include quoted source.\n";

  // Typed with line() rather than confirmed(), because the refusal comes before the typed-word
  // prompt would show.
  ASSERT_TRUE(s.line("/copy"));
  EXPECT_EQ(s.newErr(), "connect a project sync token before copying a session\n" + kPrompt);

  // Without a title Studio chooses one, and the printed title is the server's.
  ASSERT_TRUE(confirmed(s, "/copy", {{kCopyPrompt, "COPY"}}));
  EXPECT_EQ(s.newErr(), intro + kCopyPrompt + kPrompt);
  EXPECT_EQ(s.newOut(), shown + "Open \"Server title\"\n" + studio.origin() + "/studio#chat=c9\n");

  // The transcript is printed before the word is asked for, so it shows even when the copy is
  // cancelled; the count of posts stays at 1.
  ASSERT_TRUE(confirmed(s, "/copy   Mine  ", {{kCopyPrompt, "copy"}}));
  EXPECT_EQ(s.newErr(), intro + kCopyPrompt + "Copy cancelled.\n" + kPrompt);
  EXPECT_EQ(s.newOut(), shown);
  EXPECT_EQ(requestsTo("/api/sync/chats"), 1u);

  ASSERT_TRUE(confirmed(s, "/copy Mine", {{kCopyPrompt, "COPY"}}));
  EXPECT_TRUE(s.newErr().ends_with(
      kCopyPrompt + "Studio returned a conversation for a different project\n" + kPrompt));
  s.p.type("/exit\n");
  ASSERT_EQ(s.p.wait().exitCode, 0);

  std::vector<std::string> copies;
  for (const RecordedRequest& r : studio.requests()) {
    if (r.path == "/api/sync/chats") copies.push_back(r.body);
  }
  // This fragment also closes the outer object, so an expected body needs just an opening brace
  // and, if given, the title.
  const std::string messages =
      R"("messages":[{"role":"user","content":"q?"},{"role":"assistant","content":"Answer <b>."}]})";
  // Without a title the key is left out rather than sent empty. The second body is recorded
  // although that copy failed, because the mismatch shows only in the server's reply.
  EXPECT_EQ(copies, (std::vector<std::string>{"{" + messages + "\n",
                                              R"({"title":"Mine",)" + messages + "\n"}));
}

TEST_F(WorkbenchCompact, VerifiedEditsGoThroughTheTestStep) {
  project.write("app.py", "x = 1\n");
  studio.on("POST", "/api/complete",
            Answer::reply(R"({"summary":"Two","files":[{"path":"app.py","find":"x = 1",)"
                          R"("lines":["x = 2"]}]})"));
  RunOptions o = workbench({"--verify", "python", "--compare-tests", "-f", "app.py"});
  // An endpoint that is no local engine: the test step stops before Docker runs.
  o.env["DOCKER_HOST"] = "tcp://127.0.0.1:1";
  Session s(o);
  ASSERT_TRUE(s.started());
  s.newErr();
  ASSERT_TRUE(s.line("/edit make it two"));
  // Just the end is compared, as other text may be printed before the test step begins.
  EXPECT_TRUE(s.newOut().ends_with(
      "Running python tests on the working tree and proposal in local Docker\u2026\n"));
  EXPECT_EQ(s.newErr(), "verification needs a local Docker socket or Windows named pipe\n" +
                            kPrompt);
  // The failed test step returns to the loop without asking for APPLY, so the proposal does not
  // reach the disk.
  EXPECT_EQ(project.read("app.py"), "x = 1\n");
  s.p.type("/exit\n");
  ASSERT_EQ(s.p.wait().exitCode, 0);
}

}  // namespace
}  // namespace varnu::testing
