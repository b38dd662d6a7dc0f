/*
 * Collects the selected and the new paths from the flags, resolves both against one opened project
 * root and prints the instruction files that apply to them. The command entry point drops the
 * command name and relies on the preview function's default root. The files found go to io.out,
 * while flag messages and the notice for an empty result go to io.err, so redirected output holds
 * instructions alone.
 */
#include "cli/instructions.h"

#include "base/flags.h"
#include "base/terminal_text.h"
#include "platform/root_dir.h"
#include "project/selection/instructions.h"
#include "project/selection/references.h"
#include "wire/review_text.h"

namespace varnu::cli {

namespace {

constexpr const char* kUsage = "usage: varnu instructions [-f FILE] [--new FILE]";

}  // namespace

base::Status previewRepositoryInstructions(const std::vector<std::string>& args, Streams& io,
                                           const std::string& rootPath) {
  base::FlagSet flags("instructions", [&io](std::string_view text) { (void)io.err.write(text); });
  base::FileArgs files;
  base::FileArgs newFiles;
  flags.var(&files, "f", "selected path or path:START-END, repeatable");
  flags.var(&newFiles, "new", "new file path, repeatable");
  if (base::Status parsed = flags.parse(args); !parsed) {
    // Asking for help is no failure, so that kind of parse error becomes success; other parse
    // errors are passed on.
    if (base::errorIs(parsed.error(), base::ErrorKind::kFlagHelp)) return {};
    return parsed;
  }
  if (!flags.args().empty()) return base::fail(kUsage);

  platform::RootDir root = VARNU_TRY(platform::RootDir::open(rootPath));
  // The lookup below takes the list returned here, not the raw --new values, so a path refused
  // here ends the command before any guidance is read.
  std::vector<std::string> newPaths = VARNU_TRY(project::NewTargets(root, newFiles.values()));
  std::vector<wire::Source> guidance =
      VARNU_TRY(project::RepositoryGuidance(root, files.values(), newPaths));
  return printRepositoryInstructions(guidance, io);
}

base::Status instructionsCommand(const base::Context& ctx, const std::vector<std::string>& args,
                                 Streams& io) {
  (void)ctx;  // offline and quick: nothing to cancel
  // args[0] is the command name, so args must hold at least one element.
  return previewRepositoryInstructions({args.begin() + 1, args.end()}, io);
}

base::Status printRepositoryInstructions(const std::vector<wire::Source>& files, Streams& io) {
  if (files.empty()) return io.err.write("No applicable AGENTS.md instructions.\n");
  for (const auto& file : files) {
    std::string block = "\n";
    block += base::terminalText(file.Path);
    block += '\n';
    block += base::terminalText(wire::withLineFeeds(file.Content));
    block += '\n';
    // A failed write stops the loop, and the files after it are not printed.
    VARNU_CHECK(io.out.write(block));
  }
  return {};
}

}  // namespace varnu::cli
