/*
 * Checks the signed release, saves one of its archives on request, and installs or removes the
 * managed copy. Both commands parse their flags first and turn away stray arguments, so a mistyped
 * call ends before a release client is made. From there updateCommand goes from product name to
 * archive name to manifest, and installCommand hands product and directory on to the release code.
 * Flag text goes to the error stream and results to the output stream.
 */
#include "cli/update_commands.h"

#include "base/flags.h"
#include "base/terminal_text.h"
#include "release/client.h"
#include "release/install.h"
#include "release/products.h"
#include "release/version.h"

namespace varnu::cli {

namespace {

// An unknown product fails here, which updateCommand relies on to stop before it fetches the
// manifest.
base::Result<std::string> updateArchive(const std::string& product) {
  if (product == "editor") return std::string("varnu-vscode.vsix");
  if (product == "desktop") return std::string("varnu-studio-windows-amd64.zip");
  if (product == "cli") return release::platformArchive();
  return base::fail("choose cli, desktop, or editor");
}

}  // namespace

base::Status updateCommand(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io) {
  base::FlagSet flags("varnu update", [&io](std::string_view text) { (void)io.err.write(text); });
  std::string* download =
      flags.stringFlag("download", "", "save a verified archive in this directory");
  std::string* product = flags.stringFlag("product", "cli", "choose cli, desktop, or editor");
  // The first argument is the command word itself, so parsing starts at the second and args must
  // not be empty.
  VARNU_CHECK(flags.parse({args.begin() + 1, args.end()}));
  if (!flags.args().empty()) {
    return base::fail("usage: varnu update [--product cli|desktop|editor] [--download DIRECTORY]");
  }
  std::string archive = VARNU_TRY(updateArchive(*product));
  release::Client client = release::NewClient();
  release::Manifest latest = VARNU_TRY(release::Latest(client, ctx));
  // An older manifest is refused before any download: with a 1.4.0 CLI, 1.3.9 fails here, while
  // 1.4.0 or later goes on.
  if (release::CompareVersion(latest.version, release::kVersion) < 0) {
    return base::fail("the signed release " + latest.version + " predates this CLI (" +
                      release::kVersion + ")");
  }
  // Without a directory nothing is saved, and the command only reports versions and the archive
  // name.
  if (!download->empty()) {
    std::string saved = VARNU_TRY(release::Download(client, ctx, latest, archive, *download));
    return io.out.write("Verified release " + latest.version + " saved to " +
                        base::terminalText(saved) + "\n");
  }
  return io.out.write(std::string("Current CLI ") + release::kVersion + "\nVerified release " +
                      latest.version + "\nArchive " + archive + "\n");
}

base::Status installCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            Streams& io) {
  // The word picks the branch below: "uninstall" removes and any other word installs, so the
  // caller must pass only the two intended ones.
  const std::string& command = args.at(0);
  base::FlagSet flags("varnu " + command,
                      [&io](std::string_view text) { (void)io.err.write(text); });
  std::string* product = flags.stringFlag("product", "cli", "choose cli or desktop");
  std::string* directory =
      flags.stringFlag("directory", "", "choose the base directory for this installation");
  VARNU_CHECK(flags.parse({args.begin() + 1, args.end()}));
  if (!flags.args().empty()) {
    return base::fail("usage: varnu " + command + " [--product cli|desktop] [--directory PATH]");
  }
  // Removal returns before a client is created, as it needs no manifest.
  if (command == "uninstall") {
    VARNU_CHECK(release::Uninstall(ctx, *product, *directory));
    return io.out.write("Removed the managed Varnu " + *product + " installation.\n");
  }
  release::Client client = release::NewClient();
  release::InstallResult installed =
      VARNU_TRY(release::Install(client, ctx, *product, *directory));
  return io.out.write("Installed Varnu " + *product + " " + installed.version + "\nLaunch from " +
                      base::terminalText(installed.launcherPath) + "\n");
}

}  // namespace varnu::cli
