// varnu editor --acp driven by a real ACP client: the client side of the
// protocol's TypeScript SDK (tests/acp/client.mjs) starts the built varnu in
// a Git project against the fake Studio server, runs a list of steps and
// reports every response, session update and permission request. Malformed
// input, which no SDK sends, is written to varnu directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/fixtures.h"
#include "support/runner.h"
#include "support/studio_project.h"

namespace varnu::testing {
namespace {

using base::JsonValue;

// One fixed text form of a value, so that two values can be compared, and printed on failure, as
// strings.
std::string compact(const JsonValue& v) {
  base::JsonWriter w;
  w.value(v);
  return w.take();
}

// `v` with every object's members in the order of their names: the SDK
// hands on what it read in an order of its own.
JsonValue sorted(JsonValue v) {
  // Children are sorted before their parent, down through lists and objects. List items keep their
  // order, which carries meaning; members are ordered by name alone.
  for (JsonValue& item : v.items()) item = sorted(std::move(item));
  for (auto& [key, member] : v.members()) member = sorted(std::move(member));
  std::ranges::sort(v.members(), {}, &JsonValue::Member::first);
  return v;
}

// `v` compared with the JSON text `expected`, member order aside.
std::string same(const JsonValue* v) { return v ? compact(sorted(*v)) : "<absent>"; }
// The expected text goes through the same parse, sort and write as the real value, so spacing and
// member order in a test do not matter. Text that is not JSON yields a marker unlike "<absent>",
// so a typing slip cannot match a missing member.
std::string same(const std::string& expected) {
  base::Result<JsonValue> parsed = base::parseJson(expected);
  return parsed ? compact(sorted(*parsed)) : "<not JSON: " + expected + ">";
}

// The member at `path` ("a.b.c"; a number indexes a list), or nullptr.
const JsonValue* at(const JsonValue& v, std::string_view path) {
  // Walks one path part per round: "result.modes.availableModes.2.id" steps through three names,
  // takes the third list item, then its id. An empty path gives `v` itself, and a name that
  // contains a dot cannot be reached.
  const JsonValue* cur = &v;
  while (cur && !path.empty()) {
    size_t dot = path.find('.');
    std::string_view key = path.substr(0, dot);
    path = dot == std::string_view::npos ? "" : path.substr(dot + 1);
    if (cur->isArray()) {
      // Under a list the part must be a number, since std::stoul throws on other text. An index
      // past the end ends the walk with nullptr.
      size_t i = std::stoul(std::string(key));
      cur = i < cur->items().size() ? &cur->items()[i] : nullptr;
    } else {
      cur = cur->isObject() ? cur->find(key) : nullptr;
    }
  }
  return cur;
}

// Strings come back bare and other values as JSON, so the number 1 reads "1" and an empty object
// "{}". A missing member reads "<absent>", which lets a check fail with a message and not on a
// null pointer.
std::string textAt(const JsonValue& v, std::string_view path) {
  const JsonValue* found = at(v, path);
  return found ? (found->isString() ? found->text() : compact(*found)) : "<absent>";
}

// What the client saw.
struct Report {
  JsonValue log;
  // varnu's own exit status as the client saw it; -1 stays when the client's report could not be
  // parsed.
  int exit = -1;
  std::string err;
  std::string wire;  // everything varnu wrote to standard output

  // The pointers lead into log, so they outlive the returned vector and stay good as long as this
  // Report does and its log is not changed. Tests rely on that when they take a reference out of a
  // temporary vector.
  std::vector<const JsonValue*> entries(std::string_view kind) const {
    std::vector<const JsonValue*> out;
    for (const JsonValue& e : log.items()) {
      if (textAt(e, "kind") == kind) out.push_back(&e);
    }
    return out;
  }
  std::vector<const JsonValue*> responses(std::string_view method) const {
    std::vector<const JsonValue*> out;
    for (const JsonValue* e : entries("response")) {
      if (textAt(*e, "method") == method) out.push_back(e);
    }
    return out;
  }
  // Returns the inner update object, not the log entry around it, so paths given by tests start
  // below "update".
  std::vector<const JsonValue*> updates(std::string_view kind) const {
    std::vector<const JsonValue*> out;
    for (const JsonValue* e : entries("update")) {
      if (textAt(*e, "update.sessionUpdate") == kind) out.push_back(at(*e, "update"));
    }
    return out;
  }
  // The agent's message chunks joined.
  std::string said() const {
    std::string text;
    for (const JsonValue* u : updates("agent_message_chunk")) text += textAt(*u, "content.text");
    return text;
  }
};

// A step of the client: a request, with the answers to its permissions.
std::string step(const std::string& method, const std::string& params,
                 const std::string& options = "") {
  // `options` is pasted after the params as it is, so it has to start with a comma, as in
  // ,"permissions":["apply"], and becomes a member beside method and params.
  return R"({"method":")" + method + R"(","params":)" + params + options + "}";
}
std::string prompt(const std::string& blocks, const std::string& options = "") {
  // The id is not known until varnu answers session/new, so the steps carry the word "$session" in
  // its place.
  return step("session/prompt", R"({"sessionId":"$session","prompt":[)" + blocks + "]}", options);
}
// Nothing is escaped here, in link() or in step(): quotes and backslashes in an argument must
// already be written for JSON.
std::string text(const std::string& t) { return R"({"type":"text","text":")" + t + R"("})"; }
std::string link(const std::string& uri) {
  return R"({"type":"resource_link","name":"f","uri":")" + uri + R"("})";
}
std::string permissions(const std::string& answers) {
  // The answers are JSON strings separated by commas and are used in turn, one per permission
  // request of that prompt.
  return R"(,"permissions":[)" + answers + "]";
}

// Replaces "x = 1" by "y = 1" and leaves the line break after it alone. The file a test writes
// must contain the text to find, which is why the edit tests start from that one line.
const std::string kRename =
    R"j({"summary":"Rename","files":[{"path":"app.py","find":"x = 1","lines":["y = 1"]}]})j";
const std::string kRoutes =
    R"([{"id":"local","name":"Local","location":"here"},{"id":"quality","name":"Quality","location":"cloud"}])";

// Runs varnu under the SDK client. A test scripts the fake server, builds a list of JSON steps,
// hands it to drive(), and reads the returned Report together with the requests the server
// recorded. The client folder is shared by the whole suite, while project and server come from the
// base class.
class Acp : public StudioProjectTest {
 protected:
  // root is canonical because varnu's answers name absolute paths and are compared with it; a
  // temporary folder reached through a symbolic link would otherwise differ. The base class is
  // built first, so project exists by then.
  Acp() : StudioProjectTest(/*git=*/true), root(std::filesystem::canonical(project.path())) {
    studio.on("GET", "/api/models", Answer::json(kRoutes));
  }

  // The SDK, installed once per machine, and the client script beside its
  // node_modules (Node resolves packages from the script's folder).
  static void SetUpTestSuite() {
    SKIP_UNDER_WINE("an ACP client that starts the Windows program");
    RunOptions install;
    install.binary = "/bin/sh";
    install.args = {"-c", ACP_CLIENT_DIR "/install-client.sh"};
    install.env = {{"PATH", ::getenv("PATH")},
                   {"HOME", ::getenv("HOME") ? ::getenv("HOME") : "/root"}};
    install.timeoutMs = 600000;
    RunResult r = runVarnu(install);
    ASSERT_EQ(r.exitCode, 0) << "installing the ACP client failed:\n" << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // The script's last line names the SDK folder. Trailing line breaks are removed first, or
    // rfind would stop at the last of them and leave nothing; for a single line npos + 1 is 0 and
    // the whole text is taken.
    const std::string sdk = out.substr(out.rfind('\n') + 1);
    client = new TempDir();
    std::filesystem::copy_file(ACP_CLIENT_DIR "/client.mjs", client->path() + "/client.mjs");
    std::filesystem::create_directory_symlink(sdk + "/node_modules",
                                              client->path() + "/node_modules");
  }
  static void TearDownTestSuite() {
    // After a skipped or failed setup client is still null, which delete accepts.
    delete client;
    client = nullptr;
  }

  // The path is added unencoded, so that tests can pass a fragment such as #L1 or an escape such
  // as %2e%2e through unchanged.
  std::string uri(const std::string& relative) const { return "file://" + root + "/" + relative; }
  // Two steps in one string, joined by the same comma that drive() puts between list items, so it
  // fits wherever one item is expected. initialize comes first because varnu refuses a prompt on a
  // connection that is not initialized.
  std::string newSession() const {
    return step("initialize", R"({"protocolVersion":1,"clientInfo":{"name":"t","version":"1"}})") +
           "," + step("session/new", R"({"cwd":")" + root + R"(","mcpServers":[]})");
  }
  std::string setMode(const std::string& mode) const {
    return step("session/set_mode", R"({"sessionId":"$session","modeId":")" + mode + R"("})");
  }
  std::string setOption(const std::string& id, const std::string& value) const {
    return step("session/set_config_option", R"({"sessionId":"$session","configId":")" + id +
                                                 R"(","value":")" + value + R"("})");
  }

  // Runs one connection from start to end and returns what the client logged. The client gets the
  // varnu binary, the session folder and the steps as arguments; `env` adds to or overrides the
  // child's environment, for example an empty VARNU_TOKEN. Exit status and the absence of the
  // token are checked here, so tests need not repeat it.
  Report drive(const std::vector<std::string>& steps, std::map<std::string, std::string> env = {}) {
    std::string list = "[";
    for (size_t i = 0; i < steps.size(); ++i) list += (i ? "," : "") + steps[i];
    list += "]";
    RunOptions o = options({});
    o.binary = NODE_BINARY;
    o.args = {client->path() + "/client.mjs", varnuBinary(), root, list};
    for (auto& [k, v] : env) o.env[k] = v;
    o.timeoutMs = 120000;
    RunResult r = runVarnu(o);
    Report out;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    base::Result<JsonValue> parsed = base::parseJson(r.out);
    EXPECT_TRUE(parsed) << r.out << r.err;
    if (!parsed) return out;
    // The client prints one JSON object. log and exit must be in it, since log is dereferenced and
    // std::stoi needs a number.
    out.log = *at(*parsed, "log");
    out.exit = std::stoi(textAt(*parsed, "exit"));
    out.err = textAt(*parsed, "stderr");
    out.wire = textAt(*parsed, "wire");
    // Every connection ends when the editor closes it, with status 0 (and no
    // sanitizer's report).
    EXPECT_EQ(out.exit, 0) << out.err;
    EXPECT_EQ(out.wire.find(kToken), std::string::npos) << "the token reached the editor";
    EXPECT_EQ(out.err.find(kToken), std::string::npos) << "the token reached standard error";
    return out;
  }

  // Filters by path, because varnu may also ask for /api/models. Requests from earlier drive()
  // calls of the same test are still in the list, in order.
  std::vector<RecordedRequest> completions() const {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : studio.requests()) {
      if (r.path == "/api/complete") out.push_back(r);
    }
    return out;
  }

  const std::string root;
  static TempDir* client;
};

TempDir* Acp::client = nullptr;

TEST_F(Acp, AskStreamsTheAnswerWithTheLinkedFilesAndCarriesTheConversation) {
  project.write("app.py", "x = 1\n");
  // The first answer waits for a worker first.
  studio.onSequence(
      "POST", "/api/complete",
      {Answer::events({R"({"phase":"queued"})", R"({"delta":"It sets "})",
                       R"({"phase":"running","delta":"x to one."})", R"({"done":true})"}),
       Answer::reply("It sets x to one.", 3)});
  // The order matters: model and mode hold for the prompts after them, so the first goes out as a
  // question on "quality" and the second as a plan.
  Report r = drive({newSession(), setOption("model", "quality"),
                    prompt(text("What does ") + "," + link(uri("app.py#L1")) + "," + text(" do?")),
                    setMode("plan"), prompt(text("add a flag"))});
  EXPECT_EQ(r.err, "");

  const JsonValue& init = *r.responses("initialize").at(0);
  EXPECT_EQ(textAt(init, "result.protocolVersion"), "1");
  EXPECT_EQ(same(at(init, "result.agentCapabilities")),
            same(R"({"loadSession":true,"promptCapabilities":{"image":false,"audio":false,)"
                 R"("embeddedContext":true},"mcpCapabilities":{"http":false,"sse":false},)"
                 R"("sessionCapabilities":{"list":{}}})"));
  EXPECT_EQ(textAt(init, "result.authMethods.0.id"), "varnu-login");
  const JsonValue& created = *r.responses("session/new").at(0);
  EXPECT_EQ(textAt(created, "result.modes.currentModeId"), "ask");
  EXPECT_EQ(textAt(created, "result.modes.availableModes.2.id"), "edit");
  EXPECT_EQ(textAt(created, "result.configOptions.0.currentValue"), "local");
  EXPECT_EQ(textAt(created, "result.configOptions.0.options.1.value"), "quality");
  ASSERT_EQ(r.updates("available_commands_update").size(), 1u);
  EXPECT_EQ(textAt(*r.updates("available_commands_update")[0], "availableCommands.0.name"), "undo");
  EXPECT_EQ(textAt(*r.responses("session/set_config_option").at(0),
                   "result.configOptions.0.currentValue"),
            "quality");

  // Both answers streamed in their fragments, each turn ended normally.
  EXPECT_EQ(r.updates("agent_message_chunk").size(), 5u);
  // The five chunks are the two deltas of the first answer and three pieces of the second.
  EXPECT_EQ(r.said(), "It sets x to one.It sets x to one.");
  // The two phase events became thoughts. The "running" event carries a delta too and so fed both
  // streams.
  std::vector<const JsonValue*> thoughts = r.updates("agent_thought_chunk");
  ASSERT_EQ(thoughts.size(), 2u);
  EXPECT_EQ(textAt(*thoughts[0], "content.text"),
            "Queued on RunPod. Starting a worker can take a few minutes.\n");
  EXPECT_EQ(textAt(*thoughts[1], "content.text"), "RunPod is generating.\n");
  for (const JsonValue* p : r.responses("session/prompt")) {
    EXPECT_EQ(textAt(*p, "result.stopReason"), "end_turn");
  }

  // The link is a selection read like -f, named where it stood; the second
  // turn is a plan that carries the first exchange.
  std::vector<RecordedRequest> sent = completions();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body,
            R"({"prompt":"What does app.py:1-1 do?","model":"quality","mode":"code","context":)"
            R"("[{\"path\":\"app.py\",\"content\":\"x = 1\\n\",\"startLine\":1,\"endLine\":1}]"})");
  EXPECT_NE(sent[1].body.find(R"("prompt":"Write a step-by-step implementation plan)"),
            std::string::npos);
  // The history holds the question as it was sent, with "app.py:1-1" but without the file's
  // content.
  EXPECT_NE(sent[1].body.find(R"("history":[{"role":"user","content":"What does app.py:1-1 do?"},)"
                              R"({"role":"assistant","content":"It sets x to one."}])"),
            std::string::npos);
}

TEST_F(Acp, AGrantedEditIsWrittenAsOneBatchThatUndoRestores) {
  project.write("app.py", "x = 1\n");
  studio.on("POST", "/api/complete", Answer::reply(kRename));
  Report r = drive({newSession(), setMode("edit"),
                    prompt(text("rename ") + "," + link(uri("app.py")), permissions(R"("apply")")),
                    prompt(text("/undo"), permissions(R"("undo")"))});
  const std::string path = root + "/app.py";
  const std::string diff =
      R"([{"type":"diff","path":")" + path + R"(","oldText":"x = 1\n","newText":"y = 1\n"}])";
  std::vector<const JsonValue*> calls = r.updates("tool_call");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(
      same(calls[0]),
      same(R"({"sessionUpdate":"tool_call","toolCallId":"edit-1","title":"Rename","kind":"edit",)"
           R"("status":"pending","content":)" +
           diff + R"(,"locations":[{"path":")" + path + R"("}]})"));

  std::vector<const JsonValue*> asked = r.entries("permission");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(textAt(*asked[0], "toolCall.toolCallId"), "edit-1");
  EXPECT_EQ(same(at(*asked[0], "options")),
            same(R"([{"optionId":"apply","name":"Apply","kind":"allow_once"},)"
                 R"({"optionId":"reject","name":"Reject","kind":"reject_once"}])"));
  std::vector<const JsonValue*> results = r.updates("tool_call_update");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(textAt(*results[0], "status"), "completed");
  EXPECT_EQ(textAt(*results[0], "content.1.content.text"), "Updated app.py\n");

  // The undo previews the written file against the one saved batch, then
  // restores it after its own permission.
  EXPECT_EQ(textAt(*calls[1], "title"), "Undo last approved edit");
  EXPECT_EQ(same(at(*calls[1], "content")), same(R"([{"type":"diff","path":")" + path +
                                                 R"(","oldText":"y = 1\n","newText":"x = 1\n"}])"));
  EXPECT_EQ(
      same(at(*asked[1], "options")),
      same(R"([{"optionId":"undo","name":"Undo","kind":"allow_once"},)"
           R"({"optionId":"keep","name":"Keep the files as they are","kind":"reject_once"}])"));
  EXPECT_EQ(textAt(*results[1], "status"), "completed");
  EXPECT_EQ(r.said(),
            "Applied the approved changes to app.py.\n"
            "Restored the files affected by the last approved edit.\n");
  EXPECT_EQ(project.read("app.py"), "x = 1\n");
  // No staging file may stay behind in the project after the write or the undo.
  for (const auto& [name, content] : snapshotTree(project.path())) {
    EXPECT_EQ(name.find(".varnu-stage-"), std::string::npos) << name;
  }
}

TEST_F(Acp, OnlyTheApplyChoiceWritesTheProposal) {
  struct Case {
    std::string answer;
    std::string file;
    std::string status;  // of the edit's tool call at its end
    std::string stop;
  };
  const std::vector<Case> cases = {
      {R"("apply")", "y = 1\n", "completed", "end_turn"},
      {R"("reject")", "x = 1\n", "failed", "end_turn"},
      // The editor closed the permission without a choice.
      {R"("cancelled")", "x = 1\n", "failed", "end_turn"},
      // The user cancelled the turn while the permission was open.
      {R"("cancel-turn")", "x = 1\n", "failed", "cancelled"},
      // The editor went away while the permission was open.
      {R"("close-input")", "x = 1\n", "failed", "end_turn"},
  };
  studio.on("POST", "/api/complete", Answer::reply(kRename));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Written anew for each case, since the applied one leaves "y = 1" behind.
    project.write("app.py", "x = 1\n");
    Report r = drive({newSession(), setMode("edit"),
                      prompt(text("rename ") + "," + link(uri("app.py")), permissions(c.answer))});
    EXPECT_EQ(project.read("app.py"), c.file);
    std::vector<const JsonValue*> results = r.updates("tool_call_update");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(textAt(*results[0], "status"), c.status);
    // A refused edit still ends the turn normally; cancelling the turn is what changes the stop
    // reason.
    EXPECT_EQ(textAt(*r.responses("session/prompt").at(0), "result.stopReason"), c.stop);
  }
}

TEST_F(Acp, TestFirstAfterABrokenRunLeavesOnlyAnotherTestOrReject) {
  // No docker on the path: the test of the proposal cannot run.
  project.write("notes.txt", "x = 1\n");
  studio.on(
      "POST", "/api/complete",
      Answer::reply(
          R"j({"summary":"Rename","files":[{"path":"notes.txt","find":"x = 1","lines":["y = 1"]}]})j"));
  // "test" answers the first request and "apply" the second. The prompt then ends in an error, so
  // "reject" is left over.
  Report r = drive({newSession(), setMode("edit"), setOption("verify", "python"),
                    prompt(text("rename ") + "," + link(uri("notes.txt")),
                           permissions(R"("test","apply","reject")"))},
                   {{"PATH", "/nonexistent"}});
  std::vector<const JsonValue*> asked = r.entries("permission");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(
      same(at(*asked[0], "options.1")),
      same(
          R"({"optionId":"test","name":"Test first with python in local Docker","kind":"allow_once"})"));
  // After the broken run apply is no longer offered; the editor's "apply"
  // is refused as a choice that was not offered.
  EXPECT_EQ(
      textAt(*asked[1], "options"),
      R"([{"optionId":"test","name":"Test again with python in local Docker","kind":"allow_once"},)"
      R"({"optionId":"reject","name":"Reject","kind":"reject_once"}])");
  std::vector<const JsonValue*> tests = r.updates("tool_call");
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(textAt(*tests[1], "kind"), "execute");
  EXPECT_EQ(textAt(*r.updates("tool_call_update").at(0), "status"), "failed");
  EXPECT_EQ(textAt(*r.responses("session/prompt").at(0), "error.message"),
            R"(the editor chose "apply", which was not offered)");
  EXPECT_EQ(project.read("notes.txt"), "x = 1\n");
}

TEST_F(Acp, ACancelStopsTheAnswerAndTheConversationKeepsNothingOfIt) {
  // The first answer stops after its first piece until varnu goes away.
  Answer held = Answer::sse({{"data: {\"delta\":\"Hel\"}\n\n", 0}});
  // The connection stays open after "Hel", so the cancel reaches varnu while the answer is still
  // under way and not after its end.
  held.hangAfterChunks = true;
  studio.onSequence("POST", "/api/complete", {held, Answer::reply("Second.")});
  Report r = drive(
      {newSession(), prompt(text("first"), R"(,"cancelOnChunk":true)"), prompt(text("second"))});
  std::vector<const JsonValue*> turns = r.responses("session/prompt");
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(textAt(*turns[0], "result.stopReason"), "cancelled");
  EXPECT_EQ(textAt(*turns[1], "result.stopReason"), "end_turn");
  EXPECT_EQ(r.said(), "HelSecond.");
  std::vector<RecordedRequest> sent = completions();
  ASSERT_EQ(sent.size(), 2u);
  // The body has no history member: the cancelled question and its "Hel" were not kept, though the
  // editor had already received that piece.
  EXPECT_EQ(sent[1].body, R"({"prompt":"second","model":"local","mode":"code"})");
}

TEST_F(Acp, FilesOutsideTheSelectionRulesAreRefusedBeforeAnythingIsSent) {
  project.write("app.py", "x = 1\n");
  project.write(".env", "SECRET=1\n");
  // One more link than the eight allowed. The files exist, so the refusal is about the number.
  std::string nine;
  for (int i = 0; i < 9; ++i) {
    project.write("f" + std::to_string(i) + ".txt", "x\n");
    nine += (i ? "," : "") + link(uri("f" + std::to_string(i) + ".txt"));
  }
  struct Case {
    std::string blocks;
    std::string error;
  };
  // ".." and "%2e%2e" must give the same error: the path is decoded and resolved before it is
  // judged, so the encoded form gains nothing. %00 decodes to a NUL, and the message then quotes
  // the link as it came. #L2-1 ends before it starts. The blank prompt has to stay last in the
  // list, because the step built for it is replaced below.
  const std::vector<Case> cases = {
      {link("file:///etc/passwd"), R"(cannot share path "/etc/passwd")"},
      {link(uri("../outside.py")), "cannot share path \"" +
                                       std::filesystem::path(root).parent_path().string() +
                                       "/outside.py\""},
      {link(uri("%2e%2e/outside.py")), "cannot share path \"" +
                                           std::filesystem::path(root).parent_path().string() +
                                           "/outside.py\""},
      {link(uri("app%00.py")), "cannot share \"" + uri("app%00.py") + "\""},
      {link(uri(".env")), R"(cannot share path ".env")"},
      {link("https://example.com/app.py"), R"(cannot share "https://example.com/app.py")"},
      {link(uri("app.py#L2-1")), "use path:START-END to select up to 160 inclusive lines"},
      {nine, "select at most eight files"},
      {R"({"type":"image","data":"AA==","mimeType":"image/png"})",
       "varnu takes text, links to project files and embedded project files"},
      {text("  "), "provide a prompt"},
  };
  // One connection takes the whole list, which also shows that a refused prompt leaves the session
  // usable.
  std::vector<std::string> steps = {newSession()};
  for (const Case& c : cases) steps.push_back(prompt(text("look at ") + "," + c.blocks));
  // The blank case goes without "look at ", whose text would make the prompt valid.
  steps.back() = prompt(cases.back().blocks);
  // A folder outside the one varnu was started in is no session folder.
  steps.push_back(step("session/new", R"({"cwd":"/etc","mcpServers":[]})"));
  Report r = drive(steps);
  std::vector<const JsonValue*> turns = r.responses("session/prompt");
  ASSERT_EQ(turns.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].blocks.substr(0, 80));
    EXPECT_EQ(textAt(*turns[i], "error.code"), "-32602");
    EXPECT_EQ(textAt(*turns[i], "error.message"), cases[i].error);
  }
  // Index 1, because newSession() made the first session/new.
  EXPECT_EQ(textAt(*r.responses("session/new").at(1), "error.message"),
            "cannot open the session folder \"/etc\": varnu serves the folder it was started in "
            "and the folders beneath it");
  EXPECT_TRUE(completions().empty());
}

TEST_F(Acp, ASavedConversationIsListedAndLoadedInAnotherConnection) {
  studio.onSequence("POST", "/api/complete", {Answer::reply("Hello."), Answer::reply("Again.")});
  // /notes and /save are handled by varnu itself: of the two scripted answers this connection uses
  // just the first, and the second is left for the loading one.
  Report saving = drive({newSession(), prompt(text("hi")), prompt(text("/notes keep it short")),
                         prompt(text("/save First steps"))});
  EXPECT_EQ(saving.said(),
            "Hello.Workbench notes updated.\nSaved \"First steps\" on this device.\n");

  Report loading =
      drive({step("initialize", R"({"protocolVersion":1})"), step("session/list", "{}"),
             step("session/load",
                  R"({"sessionId":"First steps","cwd":")" + root + R"(","mcpServers":[]})"),
             prompt(text("and now?"))});
  const JsonValue& listed = *loading.responses("session/list").at(0);
  EXPECT_EQ(textAt(listed, "result.sessions.0.sessionId"), "First steps");
  EXPECT_EQ(textAt(listed, "result.sessions.0.cwd"), root);
  // The conversation comes back to the editor before the answer to the load.
  std::vector<std::string> replayed;
  for (const JsonValue& e : loading.log.items()) {
    if (textAt(e, "kind") == "response" && textAt(e, "method") == "session/load") break;
    const std::string kind = textAt(e, "update.sessionUpdate");
    if (kind.ends_with("_message_chunk"))
      replayed.push_back(kind + " " + textAt(e, "update.content.text"));
  }
  // The replay holds the conversation alone; the /notes and /save commands are not part of it.
  EXPECT_EQ(replayed,
            (std::vector<std::string>{"user_message_chunk hi", "agent_message_chunk Hello."}));
  EXPECT_EQ(textAt(*loading.responses("session/load").at(0), "result.modes.currentModeId"), "ask");
  EXPECT_EQ(textAt(*loading.responses("session/prompt").at(0), "result.stopReason"), "end_turn");
  std::vector<RecordedRequest> sent = completions();
  ASSERT_EQ(sent.size(), 2u);
  // The first request belongs to the saving connection. The notes travel in a member of their own,
  // outside the history.
  EXPECT_EQ(sent[1].body,
            R"({"prompt":"and now?","model":"local","mode":"code","history":[)"
            R"({"role":"user","content":"hi"},{"role":"assistant","content":"Hello."}],)"
            R"("workbenchNotes":"keep it short"})");
}

TEST_F(Acp, WithoutAStoredTokenTheEditorIsPointedToVarnuLogin) {
  const std::vector<std::string> steps = {newSession(),
                                          step("authenticate", R"({"methodId":"varnu-login"})")};
  Report none = drive(steps, {{"VARNU_TOKEN", ""}});
  for (const char* method : {"session/new", "authenticate"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(same(at(*none.responses(method).at(0), "error")),
              same(R"({"code":-32000,"message":"run varnu login first"})"));
  }
  // From the environment, as at the terminal.
  Report stored = drive(steps);
  EXPECT_EQ(textAt(*stored.responses("authenticate").at(0), "result"), "{}");
  EXPECT_NE(textAt(*stored.responses("session/new").at(0), "result.sessionId"), "<absent>");
}

TEST_F(Acp, AServerErrorThatEchoesTheTokenReachesTheEditorMasked) {
  studio.on("POST", "/api/complete",
            Answer::json(R"({"error":"token )" + kToken + R"( refused"})", 403));
  Report r = drive({newSession(), prompt(text("hi"))});
  const std::string message = textAt(*r.responses("session/prompt").at(0), "error.message");
  // drive() checks that the token itself is in neither output of varnu; this adds that the mask
  // took its place.
  EXPECT_NE(message.find("[token]"), std::string::npos) << message;
}

// Lines that are not the protocol's messages, straight to varnu.
TEST_F(Acp, BadMessagesGetTheProtocolsErrorsAndChangeNothing) {
  project.write("app.py", "x = 1\n");
  const auto before = snapshotTree(project.path());
  // Pairs of input line and expected answer; an empty answer means that none is expected or, for
  // id 6, that it is checked apart. The order matters: id 5 must come before id 6, which opens the
  // connection, and id 8 after it. The answer's id is null where none was taken from the input:
  // text that is not JSON, a batch, an id that is an object, and the overlong line of spaces.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"initialize"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"id":2,"method":"initialize","params":{"protocolVersion":1}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"1.0","id":3,"method":"initialize"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":{},"method":"initialize"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":7})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"session/prompt","params":{"sessionId":"x","prompt":[]}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"initialize the connection first"}})"},
      {R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":"1"}})",
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32602,"message":"Invalid params: expected number protocolVersion"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{"protocolVersion":1}})", ""},
      {R"({"jsonrpc":"2.0","id":7,"method":"session/teleport","params":{}})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found"}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"session/prompt","params":{"sessionId":"x","prompt":[]}})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32002,"message":"no session \"x\""}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"session/prompt","params":[1]})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"Invalid params"}})"},
      // Notifications are never answered, not even a broken one.
      {R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"x"}})", ""},
      {R"({"jsonrpc":"2.0","method":"whatever"})", ""},
      {R"({"jsonrpc":"2.0","id":99,"result":{}})", ""},
      // A line over 16 MiB is skipped to its end, and what follows is read.
      {std::string(16 << 20, ' '),
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":10,"method":"session/set_mode","params":{}})",
       R"({"jsonrpc":"2.0","id":10,"error":{"code":-32602,"message":"Invalid params: expected string sessionId"}})"},
  };
  std::string input, expected;
  for (const auto& [line, answer] : cases) {
    input += line + "\n";
    if (!answer.empty()) expected += answer + "\n";
  }
  // A pipe that ends after the text: end of input is what closes the connection, and varnu then
  // leaves with 0.
  RunOptions o = options({"editor", "--acp"}, StdinMode::kPipe);
  o.stdinText = input;
  RunResult r = runVarnu(o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Answers come in any order (JSON-RPC pairs them by id); the answer to
  // the one good initialize is checked by the SDK tests.
  auto lines = [](const std::string& text) {
    // A multiset, because three of the cases give the very same answer with a null id; a set would
    // hide a missing one.
    std::multiset<std::string> out;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      if (!line.starts_with(R"({"jsonrpc":"2.0","id":6,"result":)")) out.insert(line);
      // Text without a final line break ends the loop here instead of starting over, since npos +
      // 1 is 0.
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  };
  EXPECT_EQ(lines(r.out), lines(expected));
  EXPECT_NE(r.out.find(R"({"jsonrpc":"2.0","id":6,"result":)"), std::string::npos) << r.out;
  EXPECT_EQ(snapshotTree(project.path()), before);
  // Not even the model list was asked for.
  EXPECT_TRUE(studio.requests().empty());
}

}  // namespace
}  // namespace varnu::testing
