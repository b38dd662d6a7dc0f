// Preparing the moves and removals of an edit: each source is read with its
// file identity and each destination is proven free before anything is sent.
#include <set>

#include "base/quote.h"
#include "base/unicode.h"
#include "project/proposal/edit_plan.h"
#include "project/selection/paths.h"
#include "project/selection/references.h"

namespace varnu::project {

namespace {

// Trimmed, with slashes for backslashes and one leading "./" dropped.
std::string operationPath(std::string_view argument) {
  // An argument such as " .\lib\a.py " becomes "lib/a.py". The slashes are converted first, so
  // that the prefix test also finds ".\".
  std::string path(base::trimSpace(argument));
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.starts_with("./")) path.erase(0, 2);
  return path;
}

// The role in `what` and the path go into the message, while the original error is kept as the
// cause.
base::Result<RetainedFile> readOperand(const platform::RootDir& root, const std::string& path,
                                       std::string_view what) {
  auto file = readRetainedFile(root, path);
  if (!file) {
    return base::fail(base::Error::withCause(
        "could not read " + std::string(what) + " " + base::quote(path) + ": " +
            file.error().message(),
        file.error()));
  }
  if (!validContent(file->text)) {
    return base::fail(base::quote(path) + " must contain supported UTF-8 text");
  }
  return std::move(*file);
}

}  // namespace

base::Result<EditPlan> PrepareMoves(const platform::RootDir& root,
                                    const std::vector<std::string>& moveArguments) {
  if (moveArguments.size() > kMaxMoves) return base::fail("an edit can move up to two files");
  EditPlan plan;
  std::set<std::string> used;
  for (const std::string& argument : moveArguments) {
    auto refused = [] {
      return base::fail("use distinct relative paths for each SOURCE:DESTINATION move");
    };
    // The first colon separates the two paths; any later one stays part of the destination.
    size_t colon = argument.find(':');
    if (colon == std::string::npos) return refused();
    std::string source = operationPath(std::string_view(argument).substr(0, colon));
    std::string target = operationPath(std::string_view(argument).substr(colon + 1));
    // ValidateNewPaths sees just this pair, so `used` brings in the paths of earlier moves. That
    // also rules out chains: after a:b, the move b:c is refused because b is taken.
    if (!ValidateNewPaths({source, target}) || used.count(lowerPath(source)) != 0 ||
        used.count(lowerPath(target)) != 0) {
      return refused();
    }
    // Comes before the source is read, so an occupied destination fails without loading any text.
    VARNU_CHECK(checkMissing(root, target));
    RetainedFile file = VARNU_TRY(readOperand(root, source, "move source"));
    used.insert(lowerPath(source));
    // Has to happen before target is moved into the plan below, which leaves the string without a
    // dependable value.
    used.insert(lowerPath(target));
    fileMove move;
    move.source.Path = source;
    move.source.Content = std::move(file.text);
    move.source.mode = file.mode;
    move.target = std::move(target);
    move.identity = std::move(file.identity);
    plan.Moves.push_back(std::move(move));
  }
  if (!plan.Moves.empty()) plan.Summary = "Move the selected files.";
  return plan;
}

base::Result<EditPlan> PrepareFileOperations(const platform::RootDir& root,
                                             const std::vector<std::string>& moveArguments,
                                             const std::vector<std::string>& removalArguments) {
  // A move counts twice: one move and two removals make 4 and pass, two moves and one removal make
  // 5 and fail.
  if (2 * moveArguments.size() + removalArguments.size() > kMaxOperationPaths) {
    return base::fail("an edit can change up to four paths, including both ends of each move");
  }
  EditPlan plan = VARNU_TRY(PrepareMoves(root, moveArguments));
  if (removalArguments.empty()) return plan;

  std::vector<std::string> removals;
  for (const std::string& argument : removalArguments) removals.push_back(operationPath(argument));
  // The move paths are checked again together with the removals, so that the demand for distinct
  // paths covers both groups.
  std::vector<std::string> all;
  for (const fileMove& move : plan.Moves) {
    all.push_back(move.source.Path);
    all.push_back(move.target);
  }
  all.insert(all.end(), removals.begin(), removals.end());
  if (auto valid = ValidateNewPaths(all); !valid) {
    return base::fail(base::Error::withCause(
        "enter distinct project-relative move and removal paths: " + valid.error().message(),
        valid.error()));
  }
  // Starts only once the whole list is valid, so a bad path is reported before any removal target
  // is read.
  for (const std::string& path : removals) {
    RetainedFile file = VARNU_TRY(readOperand(root, path, "removal target"));
    Change removal;
    removal.Before.Path = path;
    removal.Before.Content = std::move(file.text);
    removal.Before.mode = file.mode;
    removal.Remove = true;
    removal.Identity = std::move(file.identity);
    plan.Removals.push_back(std::move(removal));
  }
  // Overwrites the summary PrepareMoves may have set, since at least one removal is present at
  // this point.
  plan.Summary = plan.Moves.empty() ? "Remove the selected files."
                                    : "Move and remove the selected files.";
  return plan;
}

}  // namespace varnu::project
