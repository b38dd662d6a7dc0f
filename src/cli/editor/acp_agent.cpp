/*
 * Answers an editor's protocol requests one at a time: serve() takes each from the connection,
 * handle() finds its method in a table, and the result or error goes back under the request's id.
 * session/new and session/load both build a session through openSession() and register it through
 * keep(), after which later requests find it in sessions_ by id. Turns run on the main task while
 * the connection's reader task delivers notifications, so running_, guarded by runMu_, is the
 * state the two tasks share. The editor has to send initialize before the other methods are
 * served.
 */
#include "cli/editor/acp_agent.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "base/quote.h"
#include "base/random.h"
#include "base/terminal_text.h"
#include "cli/editor/acp_records.h"
#include "cli/editor/acp_session.h"
#include "cli/settings.h"
#include "project/selection/paths.h"
#include "project/verify/profiles.h"
#include "release/version.h"
#include "studio/requests.h"
#include "studio/secret_mask.h"
#include "studio/session_store.h"

namespace varnu::cli {

using base::JsonValue;
namespace J = acpJson;

namespace {

// The session modes: varnu's three kinds of turn.
struct turnMode {
  std::string_view id;
  std::string_view name;
  std::string_view description;
};

// The ids are the values session/set_mode accepts and acpSession::mode holds: setMode() checks
// against this table and modeState() lists it in this order, so a new row is offered and accepted
// at once.
constexpr turnMode kModes[] = {
    {"ask", "Ask", "Answer a question about the shared files"},
    {"plan", "Plan", "Write a step-by-step implementation plan with a test strategy"},
    {"edit", "Edit",
     "Propose a change to the shared files; nothing is written without your permission"},
};

// The id initialize() offers and the one authenticate() compares with; the two have to agree.
constexpr std::string_view kLoginMethod = "varnu-login";
// The test setting's value for no tests.
constexpr std::string_view kNoTestProfile = "off";

// The text of a failure as the editor sees it: no token, nothing that is not
// printable.
std::string shownError(const base::Error& error) {
  // Masking comes first, on the message as it was made. Cleaning the text first could change
  // characters within a token, and the mask would then no longer match it.
  return base::terminalText(studio::maskSecrets(error.message()));
}

// An error made by rpcFail() carries its code as a payload. One that comes from elsewhere, such as
// a failed folder or store operation passed up by VARNU_TRY, has none and is reported as an
// internal error.
int codeOf(const base::Error& error) {
  const rpcErrorCode* code = base::errorAs<rpcErrorCode>(error);
  return code ? code->code : kRpcInternalError;
}

JsonValue selectOption(std::string value, std::string name, std::string description = {}) {
  JsonValue option =
      J::object({{"value", J::text(std::move(value))}, {"name", J::text(std::move(name))}});
  // Without a description the member is left out, not sent as an empty string.
  if (!description.empty())
    option.members().push_back({"description", J::text(std::move(description))});
  return option;
}

// The session's settings: the model route from the server's list, and the
// suite edit proposals may be tested with.
JsonValue configOptions(const acpSession& s) {
  JsonValue routes = J::list();
  for (const wire::Model& m : s.routes) {
    // The value stays the raw ID because setConfigOption() compares it with m.ID; only the label
    // and the description are made printable. A route without a name is labelled with its ID.
    routes.items().push_back(selectOption(m.ID, base::terminalText(m.Name.empty() ? m.ID : m.Name),
                                          base::terminalText(m.Location)));
  }
  // With no list from the server the current route becomes the sole option, so that currentValue
  // still names an entry of the list.
  if (s.routes.empty()) routes.items().push_back(selectOption(s.route, s.route));
  JsonValue suites = J::list({selectOption(std::string(kNoTestProfile), "No tests")});
  // These values come back through setConfigOption(), which tests them with
  // project::isVerificationProfile(); a profile added here has to be known there as well.
  for (const char* profile : {"python", "go", "node", "npm"}) {
    suites.items().push_back(selectOption(profile, profile));
  }
  // An empty testProfile means no tests and is shown as "off", because currentValue has to match
  // one of the options. setConfigOption() maps "off" back to empty.
  return J::list({
      J::object({{"id", J::text("model")},
                 {"name", J::text("Model")},
                 {"description", J::text("The Studio inference route of this session")},
                 {"category", J::text("model")},
                 {"type", J::text("select")},
                 {"currentValue", J::text(s.route)},
                 {"options", std::move(routes)}}),
      J::object({{"id", J::text("verify")},
                 {"name", J::text("Test proposals")},
                 {"description",
                  J::text("Offer to test an edit proposal in local Docker before it is applied")},
                 {"type", J::text("select")},
                 {"currentValue",
                  J::text(s.testProfile.empty() ? std::string(kNoTestProfile) : s.testProfile)},
                 {"options", std::move(suites)}}),
  });
}

JsonValue modeState(const acpSession& s) {
  JsonValue modes = J::list();
  for (const turnMode& m : kModes) {
    modes.items().push_back(J::object({{"id", J::text(std::string(m.id))},
                                       {"name", J::text(std::string(m.name))},
                                       {"description", J::text(std::string(m.description))}}));
  }
  return J::object({{"currentModeId", J::text(s.mode)}, {"availableModes", std::move(modes)}});
}

class acpAgent {
 public:
  acpAgent(const base::Context& ctx, int input, base::Writer& out)
      : ctx_(ctx), rpc_(ctx, input, out, [this](std::string_view method, const JsonValue& params) {
          // Runs on the reader task, which the connection starts in its constructor, so a call may
          // come before the members declared after rpc_ are initialised. The handler may therefore
          // touch only ctx_, runMu_ and running_.
          onNotification(method, params);
        }) {}

  // One request at a time, in order; a cancel comes through on the reader
  // task meanwhile.
  base::Status serve() {
    // The loop ends when input has closed and the queue is empty, so requests read before the end
    // are still answered. A failed method is sent as an error and the loop goes on; a failed write
    // leaves it.
    while (std::optional<acpRequest> next = rpc_.nextRequest()) {
      base::Result<JsonValue> result = handle(*next);
      VARNU_CHECK(
          result ? rpc_.respond(next->id, std::move(*result))
                 : rpc_.respondError(next->id, codeOf(result.error()), shownError(result.error())));
      // A new session hears of its commands once the editor knows it.
      if (std::string id = std::exchange(announce_, {}); !id.empty()) {
        // keep() stored the session under this same id and nothing erases from sessions_, so at()
        // finds it.
        VARNU_CHECK(sessions_.at(id)->update(acpAvailableCommands()));
      }
    }
    // Cancelling ctx_ also cancels the reader's context and can leave a read error behind. Testing
    // the context first reports such an end as a cancellation, not as a failure of the input.
    VARNU_CHECK(ctx_.check());
    if (std::optional<base::Error> failed = rpc_.readError()) return base::fail(*failed);
    return {};
  }

 private:
  using methodFn = base::Result<JsonValue> (acpAgent::*)(const JsonValue& params);
  // One row of the table in handle(): the method name on the wire, matched exactly, and the member
  // function that answers it.
  struct method {
    std::string_view name;
    methodFn run;
  };

  base::Result<JsonValue> handle(const acpRequest& request) {
    static constexpr method kMethods[] = {
        {"initialize", &acpAgent::initialize},
        {"authenticate", &acpAgent::authenticate},
        {"session/new", &acpAgent::newSession},
        {"session/list", &acpAgent::listSessions},
        {"session/load", &acpAgent::loadSession},
        {"session/set_mode", &acpAgent::setMode},
        {"session/set_config_option", &acpAgent::setConfigOption},
        {"session/prompt", &acpAgent::prompt},
    };
    for (const method& m : kMethods) {
      if (m.name != request.method) continue;
      // Tested once a row has matched, so an unknown method is answered with "Method not found"
      // even before initialize.
      if (!initialized_ && m.name != "initialize") {
        return rpcFail(kRpcInvalidRequest, "initialize the connection first");
      }
      return (this->*m.run)(request.params);
    }
    return rpcFail(kRpcMethodNotFound, "Method not found");
  }

  // Only the version this side speaks is offered, whatever the editor asks
  // for; it decides whether it speaks it too.
  base::Result<JsonValue> initialize(const JsonValue& params) {
    const JsonValue* p = VARNU_TRY(paramsObject(params));
    // The version has to be present and a number, but its value is not compared. A second
    // initialize is accepted too and gets the same answer.
    VARNU_CHECK(member(*p, "protocolVersion", JsonValue::Type::kNumber));
    initialized_ = true;
    return J::object({
        {"protocolVersion", J::integer(kAcpProtocolVersion)},
        {"agentCapabilities",
         J::object(
             {{"loadSession", J::flag(true)},
              {"promptCapabilities", J::object({{"image", J::flag(false)},
                                                {"audio", J::flag(false)},
                                                {"embeddedContext", J::flag(true)}})},
              {"mcpCapabilities", J::object({{"http", J::flag(false)}, {"sse", J::flag(false)}})},
              {"sessionCapabilities", J::object({{"list", J::object()}})}})},
        {"authMethods",
         J::list({J::object(
             {{"id", J::text(std::string(kLoginMethod))},
              {"name", J::text("varnu login")},
              {"description",
               J::text("Run varnu login in a terminal to store the Studio server and token, "
                       "then try again. VARNU_TOKEN and VARNU_SERVER in the editor's "
                       "environment work too.")}})})},
        {"agentInfo", J::object({{"name", J::text("varnu")},
                                 {"title", J::text("Varnu")},
                                 {"version", J::text(release::kVersion)}})},
    });
  }

  // The connection comes from where the terminal takes it; the editor never
  // passes a token.
  static base::Result<studio::Connection> storedConnection() {
    base::Result<studio::Connection> conn = readConnection();
    // Whatever the reason, a connection that cannot be read gets the authentication code, so that
    // the editor can point the user to the login method from initialize().
    if (!conn) return rpcFail(kRpcAuthRequired, conn.error().message());
    // Done before the token is used for a request, so that an error message quoting it can be
    // masked by shownError().
    studio::rememberSecret(conn->Token);
    return conn;
  }

  // Succeeds once a stored connection can be read. Whether the server accepts the token shows
  // later, in openSession(), where listing the models may be answered with 401.
  base::Result<JsonValue> authenticate(const JsonValue& params) {
    const JsonValue* p = VARNU_TRY(paramsObject(params));
    if (VARNU_TRY(textMember(*p, "methodId")) != kLoginMethod) {
      return rpcFail(kRpcInvalidParams, "unknown authentication method");
    }
    VARNU_CHECK(storedConnection());
    return J::object();
  }

  // The folder varnu was started in.
  base::Result<const platform::RootDir*> startFolder() {
    // Opened on first use and kept, so that later requests are measured against the same folder.
    // The pointer returned belongs to start_ and stays valid as long as the agent.
    if (!start_) {
      start_ = std::make_unique<platform::RootDir>(VARNU_TRY(platform::RootDir::open(".")));
    }
    return start_.get();
  }

  // The session folder: the folder varnu was started in or one beneath it,
  // reached without links and not one whose name the selection rules refuse.
  base::Result<std::pair<platform::RootDir, std::string>> sessionFolder(const std::string& cwd) {
    const auto refused = [&](std::string why) {
      return rpcFail(kRpcInvalidParams,
                     "cannot open the session folder " + base::quote(cwd) + ": " + why);
    };
    if (!cwd.starts_with('/')) return refused("the path is not absolute");
    const platform::RootDir& start = *VARNU_TRY(startFolder());
    const std::string started = VARNU_TRY(start.canonicalPath());
    // Opened to learn the resolved path, which the comparisons below need: cwd itself may contain
    // links or "..".
    base::Result<platform::RootDir> named = platform::RootDir::open(cwd);
    if (!named) return refused(named.error().message());
    const std::string resolved = VARNU_TRY(named->canonicalPath());
    std::string relative = ".";
    if (resolved != started) {
      // The added slash keeps siblings out. Started in /home/u/app, the folder /home/u/app/api
      // passes and gives the relative path "api", while /home/u/app2 is refused although it begins
      // with the same characters.
      if (!resolved.starts_with(started + "/")) {
        return refused("varnu serves the folder it was started in and the folders beneath it");
      }
      relative = resolved.substr(started.size() + 1);
      if (!project::ApprovedPath(relative)) return refused("its name is refused for sharing");
    }
    // The handle given out is opened from the start folder along the checked relative path, "."
    // for the start folder itself; the one opened from cwd is dropped.
    platform::RootDir root = VARNU_TRY(start.openFolder(relative));
    return std::pair(std::move(root), resolved);
  }

  base::Result<JsonValue> newSession(const JsonValue& params) {
    const JsonValue* p = VARNU_TRY(paramsObject(params));
    std::string id = VARNU_TRY(base::randomBase32ID());
    // The session is registered by keep() only after this has succeeded, so a refused request
    // leaves the live sessions as they were. openSession() takes a copy of the id, which the
    // answer still needs.
    std::unique_ptr<acpSession> s = VARNU_TRY(openSession(*p, id));
    return keep(std::move(s), {{"sessionId", J::text(std::move(id))}});
  }

  // A live session `id` on the folder the parameters name, with its
  // connection and the server's routes.
  base::Result<std::unique_ptr<acpSession>> openSession(const JsonValue& p, std::string id) {
    // Both session/new and session/load come through here. The session is built but not yet in
    // sessions_, so an early return simply destroys it.
    const std::string cwd = VARNU_TRY(textMember(p, "cwd"));
    // The editor's MCP servers are not used: varnu's turns call no tools.
    if (const JsonValue* servers = p.find("mcpServers"); servers && !servers->isArray()) {
      return rpcFail(kRpcInvalidParams, "Invalid params: expected array mcpServers");
    }
    auto [root, path] = VARNU_TRY(sessionFolder(cwd));
    auto s = std::make_unique<acpSession>(std::move(id), std::move(root), std::move(path), rpc_);
    s->connection = VARNU_TRY(storedConnection());
    base::Result<std::vector<wire::Model>> routes = studio::ListModels(s->connection, ctx_);
    if (!routes) {
      // A 401 gets the authentication code so that the editor can ask for a login. Other failures
      // keep their own error, which codeOf() then turns into a code.
      const auto* answer = base::errorAs<studio::responseError>(routes.error());
      if (answer && answer->status == 401)
        return rpcFail(kRpcAuthRequired, routes.error().message());
      return base::fail(routes.error());
    }
    s->routes = std::move(*routes);
    // "local" is preferred and is kept when the list is empty. Otherwise a list without it falls
    // back to its first entry: routes "a" and "b" give "a", routes "a" and "local" give "local".
    s->route = "local";
    if (!s->routes.empty() &&
        std::ranges::none_of(s->routes, [](const wire::Model& m) { return m.ID == "local"; })) {
      s->route = s->routes.front().ID;
    }
    return s;
  }

  // The session becomes live (replacing one of the same id); it hears of its
  // commands once the editor has the answer.
  JsonValue keep(std::unique_ptr<acpSession> s, std::vector<JsonValue::Member> answer) {
    // Both states are read from the session before it is moved into the map below.
    answer.push_back({"modes", modeState(*s)});
    answer.push_back({"configOptions", configOptions(*s)});
    announce_ = s->id;
    // Replacing destroys the earlier session of that id. No turn can be running on it, since
    // prompts and loads are handled one after the other on the main task.
    sessions_[announce_] = std::move(s);
    return J::object(std::move(answer));
  }

  // The saved sessions of a project folder (the one varnu was started in
  // unless the editor names one), newest first, each by its name.
  base::Result<JsonValue> listSessions(const JsonValue& params) {
    const JsonValue* p = VARNU_TRY(paramsObject(params));
    const JsonValue* cwd = p->find("cwd");
    // A cwd that is not a string is treated like a missing one, and an empty string likewise
    // selects the start folder.
    std::string folder = cwd && cwd->isString() ? cwd->text() : "";
    if (folder.empty()) {
      const platform::RootDir* start = VARNU_TRY(startFolder());
      folder = VARNU_TRY(start->canonicalPath());
    }
    auto [root, path] = VARNU_TRY(sessionFolder(folder));
    // The store is opened for a folder and a server together, so listing needs a stored connection
    // although the models are not asked for.
    const studio::Connection conn = VARNU_TRY(storedConnection());
    const studio::SessionStore store = VARNU_TRY(studio::OpenSessionStore(root, conn.Server));
    JsonValue sessions = J::list();
    for (const studio::SessionInfo& info : VARNU_TRY(studio::List(store))) {
      // sessionId carries the raw name, because loadSession() looks the session up by it; the
      // title is the printable form.
      sessions.items().push_back(J::object(
          {{"sessionId", J::text(info.Name)},
           {"cwd", J::text(path)},
           {"title", J::text(base::terminalText(info.Name))},
           {"updatedAt", J::text(studio::savedTime(info.UpdatedMs, "%Y-%m-%dT%H:%M:%SZ", true))}}));
    }
    return J::object({{"sessions", std::move(sessions)}});
  }

  // A saved session as a live one under its name: its conversation replayed
  // to the editor, its notes pinned again.
  base::Result<JsonValue> loadSession(const JsonValue& params) {
    const JsonValue* p = VARNU_TRY(paramsObject(params));
    const std::string name = VARNU_TRY(textMember(*p, "sessionId"));
    std::unique_ptr<acpSession> s = VARNU_TRY(openSession(*p, name));
    const studio::SessionStore store =
        VARNU_TRY(studio::OpenSessionStore(s->root, s->connection.Server));
    base::Result<studio::SavedSession> saved = studio::Load(store, name);
    if (!saved) {
      // Only a session that does not exist gets the not-found code; one that exists but fails to
      // load keeps its own error.
      if (errorIs(saved.error(), base::ErrorKind::kNotFound)) {
        return rpcFail(kRpcResourceNotFound, saved.error().message());
      }
      return base::fail(saved.error());
    }
    VARNU_CHECK(s->transcript.SetNotes(saved->Notes));
    s->transcript.replaceMessages(saved->History);
    // The replay is written before the answer, since serve() responds only after this method
    // returns. A role other than "user" is shown as the agent's.
    for (const wire::Message& m : saved->History) {
      const char* kind = m.Role == "user" ? "user_message_chunk" : "agent_message_chunk";
      VARNU_CHECK(s->update(
          J::object({{"sessionUpdate", J::text(kind)}, {"content", textBlock(m.Content)}})));
    }
    // Registered last, so a failure above leaves a live session of the same name in place. The
    // answer adds no sessionId, as the editor supplied it.
    return keep(std::move(s), {});
  }

  // The pointer belongs to sessions_ and is good until keep() replaces the session, so callers use
  // it within one request and do not store it.
  base::Result<acpSession*> session(const JsonValue& params) {
    const std::string id = VARNU_TRY(textMember(params, "sessionId"));
    auto found = sessions_.find(id);
    if (found == sessions_.end()) {
      return rpcFail(kRpcResourceNotFound, "no session " + base::quote(id));
    }
    return found->second.get();
  }

  base::Result<JsonValue> setMode(const JsonValue& params) {
    const JsonValue* p = VARNU_TRY(paramsObject(params));
    acpSession* s = VARNU_TRY(session(*p));
    const std::string mode = VARNU_TRY(textMember(*p, "modeId"));
    if (std::ranges::none_of(kModes, [&](const turnMode& m) { return m.id == mode; })) {
      return rpcFail(kRpcInvalidParams, "choose the ask, plan or edit mode");
    }
    s->mode = mode;
    return J::object();
  }

  base::Result<JsonValue> setConfigOption(const JsonValue& params) {
    const JsonValue* p = VARNU_TRY(paramsObject(params));
    acpSession* s = VARNU_TRY(session(*p));
    const std::string option = VARNU_TRY(textMember(*p, "configId"));
    const std::string value = VARNU_TRY(textMember(*p, "value"));
    // Without a list from the server only the current route is accepted, matching the single
    // option configOptions() shows then.
    if (option == "model") {
      const bool listed =
          s->routes.empty()
              ? value == s->route
              : std::ranges::any_of(s->routes, [&](const wire::Model& m) { return m.ID == value; });
      if (!listed)
        return rpcFail(kRpcInvalidParams, "choose a route the server lists, see varnu models");
      s->route = value;
    } else if (option == "verify") {
      if (value != kNoTestProfile && !project::isVerificationProfile(value)) {
        return rpcFail(kRpcInvalidParams, "choose python, go, node, or npm for the tests");
      }
      s->testProfile = value == kNoTestProfile ? "" : value;
    } else {
      return rpcFail(kRpcInvalidParams, "unknown session setting " + base::quote(option));
    }
    // Answers with the full set of settings, not just the changed one.
    return J::object({{"configOptions", configOptions(*s)}});
  }

  base::Result<JsonValue> prompt(const JsonValue& params) {
    const JsonValue* p = VARNU_TRY(paramsObject(params));
    acpSession* s = VARNU_TRY(session(*p));
    const JsonValue* blocks = p->find("prompt");
    if (!blocks) return rpcFail(kRpcInvalidParams, "Invalid params: expected array prompt");
    // Each turn gets its own context, so cancelling it leaves ctx_ and the sessions usable, while
    // cancelling ctx_ still ends the turn.
    const base::Context turn = ctx_.withCancel();
    {
      std::lock_guard lock(runMu_);
      running_.insert_or_assign(s->id, turn);
    }
    // runMu_ must not be held here. onNotification() would block on it, and with it the reader
    // task that delivers the editor's responses and the cancel itself.
    base::Result<std::string> stop = acpPrompt(turn, *s, *blocks);
    {
      std::lock_guard lock(runMu_);
      running_.erase(s->id);
    }
    // The result is unwrapped only after the entry is erased, so a turn that failed does not stay
    // in running_.
    return J::object({{"stopReason", J::text(VARNU_TRY(std::move(stop)))}});
  }

  // On the reader task: a cancel ends the session's running turn as an
  // interrupt ends a command at the terminal.
  void onNotification(std::string_view method, const JsonValue& params) {
    // A notification gets no answer, so unknown methods and malformed parameters are dropped
    // silently, as is a cancel for a session without a running turn.
    if (method != "session/cancel" || !params.isObject()) return;
    const JsonValue* id = params.find("sessionId");
    if (!id || !id->isString()) return;
    std::lock_guard lock(runMu_);
    if (auto running = running_.find(id->text()); running != running_.end()) {
      // This only marks the context. acpConnection::take() wakes the waiting tasks after this
      // handler returns, so a turn waiting for the editor's response notices the cancel.
      running->second.cancel();
    }
  }

  base::Context ctx_;
  // Declared before the connection: its reader task may cancel a turn at once.
  std::mutex runMu_;
  // The context of the running turn by session id. It holds at most one entry, because serve()
  // finishes a prompt before taking the next request.
  std::map<std::string, base::Context, std::less<>> running_;
  acpConnection rpc_;
  bool initialized_ = false;
  std::unique_ptr<platform::RootDir> start_;
  // Declared after rpc_, which each session is given when it is built, so the sessions are
  // destroyed before the connection.
  std::map<std::string, std::unique_ptr<acpSession>> sessions_;
  // The id of a session whose commands are still to be sent; empty when there is none. keep() sets
  // it and serve() clears it after the answer.
  std::string announce_;
};

}  // namespace

// Returning destroys the agent, and with it the connection, which joins the reader task; input is
// no longer read after that.
base::Status runAcp(const base::Context& ctx, int input, base::Writer& out) {
  acpAgent agent(ctx, input, out);
  return agent.serve();
}

}  // namespace varnu::cli
