/*
 * Manages the stored connection to the server. Login reads a token, tries it with a model listing
 * and saves the connection as its last step, so a login that fails earlier leaves existing
 * settings untouched. Logout removes the file at the same configFile() path that login writes, and
 * the models command asks the server with whatever readConnection returns.
 */
#include "cli/login.h"

#include "base/flags.h"
#include "base/json_codec.h"
#include "base/terminal_text.h"
#include "base/unicode.h"
#include "base/writer.h"
#include "cli/settings.h"
#include "platform/atomic_save.h"
#include "platform/console.h"
#include "platform/files.h"
#include "studio/requests.h"
#include "wire/records.h"

namespace varnu::cli {

namespace {

// Writes the settings file as a whole: a temporary file in the same folder,
// flushed and renamed over the target, so no reader sees half a file and a
// failure leaves an earlier file as it was.
base::Status saveConnection(const studio::Connection& conn) {
  std::string path = VARNU_TRY(configFile());
  // Cuts the file name off: /a/b/c.json gives /a/b. The path must contain a slash, since without
  // one rfind returns npos and the whole path would be taken as the folder.
  std::string dir = path.substr(0, path.rfind('/'));
  // The folder must exist before the save puts its temporary file there. Mode 0700 asks for access
  // by the owner alone, as the file carries the token.
  VARNU_CHECK(platform::makeDirs(dir, 0700));
  std::string content = base::encodeJson(conn, {.escapeHTML = true}) + "\n";
  return platform::saveFileAtomically(path, content, {.tempPattern = "terminal-*.json"});
}

}  // namespace

base::Status loginCommand(const base::Context& ctx, const std::vector<std::string>& args,
                          Streams& io) {
  base::FlagSet flags("login", [&io](std::string_view text) { (void)io.err.write(text); });
  std::string* server = flags.stringFlag("server", defaultServer(), "Varnu AI server URL");
  VARNU_CHECK(flags.parse({args.begin() + 1, args.end()}));
  if (!flags.args().empty()) return base::fail("usage: varnu login [--server URL]");

  if (!platform::isConsole()) {
    return base::fail(
        "run login in an interactive terminal or provide VARNU_TOKEN through the environment");
  }
  // The prompt is written once echo is off, so nothing typed after it shows.
  auto typed = platform::readLineNoEcho(ctx, platform::kStandardInput,
                                        [&io] { (void)io.err.write("Terminal token: "); });
  (void)io.err.write("\n");
  // The line feed is written before this test so that an error message also starts on a fresh
  // line; with echo off, the user's Enter does not show.
  if (!typed) return base::fail(std::move(typed).error());

  studio::Connection conn{
      .Server = withoutTrailingSlashes(*server),
      .Token = std::string(base::trimSpace(*typed)),
  };
  // Runs on the trimmed token and the shortened server URL, the same values that are saved, and
  // before the request, so refused input costs no network call.
  VARNU_CHECK(studio::Validate(conn));

  // The list itself is dropped; its success is what allows the save below.
  VARNU_CHECK(studio::ListModels(conn, ctx));

  VARNU_CHECK(saveConnection(conn));
  return io.out.write("Connected to " + base::terminalText(conn.Server) + "\n");
}

base::Status logoutCommand(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io) {
  (void)ctx;
  if (args.size() != 1) return base::fail("usage: varnu logout");
  std::string path = VARNU_TRY(configFile());
  // No request is sent, so the token stays valid on the server until it is revoked there.
  VARNU_CHECK(platform::removeIfPresent(path));
  return io.out.write(
      "Local token cleared. Revoke tokens in Studio to invalidate them on the server.\n");
}

base::Status modelsCommand(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io) {
  (void)args;  // extra arguments are ignored
  studio::Connection conn = VARNU_TRY(readConnection());
  std::vector<wire::Model> routes = VARNU_TRY(studio::ListModels(conn, ctx));
  std::string text;
  for (const wire::Model& m : routes) {
    std::string id = base::terminalText(m.ID);
    size_t width = base::codePointCount(id);
    text += id;
    // Pads by code points of the sanitised ID, not bytes. An ID of 4 gets 3 spaces plus the
    // separator below, so its name starts after 8 characters; an ID of 7 or more gets the
    // separator alone. The test also keeps the unsigned 7 - width from wrapping around.
    if (width < 7) text.append(7 - width, ' ');
    text += ' ' + base::terminalText(m.Name) + " (" + base::terminalText(m.Location) + ")\n";
  }
  if (text.empty()) return {};
  return io.out.write(text);
}

}  // namespace varnu::cli
