/*
 * Edits the workbench's two lists of files, selections and references, as one set. An argument is
 * normalised before it is compared or stored, and entries are matched by their file part, so a
 * range of a file and the whole file count as the same file. addSelection builds new lists aside
 * and swaps them in at the end.
 */
#include "cli/workbench/selection_list.h"

#include <algorithm>

#include "project/selection/paths.h"
#include "project/selection/project_files.h"

namespace varnu::cli {

namespace {

bool namesFile(const std::string& entry, std::string_view file) {
  return project::SamePath(project::SelectionPath(entry), file);
}

}  // namespace

std::string normalizeSelection(std::string_view argument) {
  std::string out(argument);
  std::replace(out.begin(), out.end(), '\\', '/');
  if (out.starts_with("./")) out.erase(0, 2);
  return out;
}

base::Status addSelection(const platform::RootDir& root, std::string_view argument,
                          std::vector<std::string>& selections,
                          std::vector<std::string>& references, bool reference) {
  const std::string value = normalizeSelection(argument);
  std::vector<std::string>& target = reference ? references : selections;
  // Only the target list is searched, so an exact repeat does nothing, while a file held in the
  // other list goes on and is moved.
  if (std::find(target.begin(), target.end(), value) != target.end()) return {};
  VARNU_CHECK(project::ReadSelection(root, value));
  const std::string file = project::SelectionPath(value);
  // Takes its list by value, so the caller's lists stay intact if the limit check fails.
  auto others = [&](std::vector<std::string> list) {
    std::erase_if(list, [&](const std::string& e) { return namesFile(e, file); });
    return list;
  };
  std::vector<std::string> keptSelections = others(selections);
  std::vector<std::string> keptReferences = others(references);
  // The file's old entry is already gone from the count: with eight files held, a ninth is
  // refused, but a new range of a held file leaves seven and fits.
  if (keptSelections.size() + keptReferences.size() >= project::kMaxSelectedFiles) {
    return base::fail("select up to eight files in total");
  }
  (reference ? keptReferences : keptSelections).push_back(value);
  selections = std::move(keptSelections);
  references = std::move(keptReferences);
  return {};
}

void dropSelection(std::string_view path, std::vector<std::string>& selections,
                   std::vector<std::string>& references) {
  // The exact comparison lets an entry with a range be dropped by its full text; the other one
  // drops every entry of a named file.
  auto named = [path](const std::string& e) { return e == path || namesFile(e, path); };
  std::erase_if(selections, named);
  std::erase_if(references, named);
}

void followUndo(const std::vector<project::UndoChange>& undone,
                std::vector<std::string>& selections) {
  for (const project::UndoChange& change : undone) {
    std::erase_if(selections, [&](const std::string& e) {
      // A colon marks an entry with a line range. A whole-file entry survives when the undo merely
      // restored the file's content.
      const bool ranged = e.find(':') != std::string::npos;
      return namesFile(e, change.Path) && (ranged || change.Remove);
    });
  }
}

}  // namespace varnu::cli
