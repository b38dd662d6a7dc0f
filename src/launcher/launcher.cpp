/*
 * Finds the installed application of a product, runs it as a child process and passes its exit
 * status on. launcherEntry calls launch, which resolves the verified executable from the
 * launcher's own path and hands it to startVerified; an error from either step comes back as a
 * Result and goes to reportError.
 */
#include "launcher/launcher.h"

#include "base/context.h"
#include "base/terminal_text.h"
#include "base/writer.h"
#include "platform/console.h"
#include "platform/error_dialog.h"
#include "platform/files.h"
#include "platform/process.h"
#include "release/managed_executable.h"

namespace varnu::launcher {

base::Result<int> startVerified(const release::VerifiedExecutable& application,
                                const std::vector<std::string>& args) {
  platform::ProcessOptions options;
  options.argv.push_back(application.path);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  // A borrowed pointer: application must keep its file open until runProcess returns. The path
  // above only fills argv[0].
  options.programFile = application.file.get();
  options.inheritConsole = true;
  // The application shares the console and handles interrupts itself; ours
  // would end the launcher and orphan it.
  platform::InterruptsIgnored ignored;
  platform::ProcessResult result =
      VARNU_TRY(platform::runProcess(base::Context::background(), options));
  return result.exitCode;
}

namespace {

// Ends with the application's status; a status the system does not give
// (the application was ended by a signal) is -1.
base::Result<int> launch(std::string_view product, const std::vector<std::string>& args) {
  std::string self = VARNU_TRY(platform::executablePath());
  base::Result<release::VerifiedExecutable> application = release::ManagedExecutable(product, self);
  if (!application) {
    return base::fail(
        base::Error::wrap(application.error(), "open the installed Varnu application"));
  }
  return startVerified(*application, args);
}

}  // namespace

ErrorOutput systemErrorOutput() {
  return {
      [](std::string_view bytes) {
        // The write's result is dropped, as there is nowhere left to report it.
        base::FdWriter err(2);
        (void)err.write(bytes);
      },
      platform::showErrorDialog,
  };
}

void reportError(std::string_view product, std::string_view message, const ErrorOutput& out) {
  // Cleaned before the branch, so the dialog and standard error get the same text.
  const std::string text = base::terminalText(message);
  if (product == "desktop") {
    out.dialog("Varnu Studio", text);
  } else {
    out.standardError("varnu: " + text + "\n");
  }
}

int launcherEntry(std::string_view product, const std::vector<std::string>& args,
                  const ErrorOutput& out) {
  base::Result<int> status = launch(product, args);
  // This tests for the presence of a status, not its value, so 0 and -1 are both returned as they
  // are. An application that exits with 1 looks the same to the caller as a launch error.
  if (status) return *status;
  reportError(product, status.error().message(), out);
  return 1;
}

}  // namespace varnu::launcher
