// studio-sim: serves a scripted fake Studio on 127.0.0.1 until SIGINT or SIGTERM.
//
//   studio-sim [--log] SCRIPT.json
//
// Prints "VARNU_SERVER=<origin>" (and "SSL_CERT_FILE=<ca.pem>" for https) on
// standard output once it listens; with --log, one line per request on
// standard error.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/terminal_text.h"
#include "base/writer.h"
#include "script.h"
#include "support/fixtures.h"

namespace {

using varnu::testing::FakeStudio;
using varnu::testing::RecordedRequest;

int runSim(const std::vector<std::string>& args) {
  varnu::base::FdWriter err(2);
  varnu::base::FdWriter out(1);
  varnu::base::FlagSet flags("studio-sim");
  bool* log = flags.boolFlag("log", false, "log each request to standard error");
  if (!flags.parse(args)) return 2;
  if (flags.args().size() != 1) {
    (void)err.write("usage: studio-sim [--log] SCRIPT.json\n");
    return 2;
  }
  const std::string& path = flags.args()[0];
  if (::access(path.c_str(), R_OK) != 0) {
    (void)err.write("studio-sim: cannot read " + varnu::base::terminalText(path) + "\n");
    return 2;
  }
  auto script = varnu::tools::parseScript(varnu::testing::readFile(path));
  if (!script) {
    (void)err.write("studio-sim: " + varnu::base::terminalText(script.error().message()) + "\n");
    return 2;
  }

  // Block the stop signals before the server threads start, so that only
  // sigwait below sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  FakeStudio studio(script->scheme, script->port);
  for (auto& route : script->routes) {
    studio.onSequence(route.method, route.path, std::move(route.answers));
  }
  if (*log) {
    studio.onRequest([&err](const RecordedRequest& r) {
      std::string line = r.method + " " + r.path;
      if (!r.query.empty()) line += "?" + r.query;
      line += " (" + std::to_string(r.body.size()) + " bytes)";
      if (!r.body.empty() && r.body.size() <= 2048) line += " " + r.body;
      (void)err.write(varnu::base::terminalText(line) + "\n");
    });
  }
  std::string banner = "VARNU_SERVER=" + studio.origin() + "\n";
  if (!studio.caFile().empty()) banner += "SSL_CERT_FILE=" + studio.caFile() + "\n";
  (void)out.write(banner);

  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return runSim(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "studio-sim: %s\n", e.what());
    return 2;
  }
}
