// Tab completion at the workbench prompt: slash commands from the command
// table, project paths after /file, /reference and /drop, and saved session
// names after /resume and /delete-session.
#include <array>

#include "base/unicode.h"
#include "cli/prompt_line.h"
#include "cli/workbench/workbench_session.h"
#include "project/selection/path_completion.h"
#include "project/selection/paths.h"
#include "studio/session_store.h"

namespace varnu::cli {

namespace {

constexpr std::array<std::string_view, 3> kPathCommands = {"/file", "/reference", "/drop"};
constexpr std::array<std::string_view, 2> kSessionNameCommands = {"/resume", "/delete-session"};

bool oneOf(std::string_view word, std::span<const std::string_view> words) {
  for (std::string_view w : words) {
    if (w == word) return true;
  }
  return false;
}

// Saved session names beginning with `typed` in any letter case, as names
// are matched; a store that cannot be read offers nothing.
std::vector<std::string> sessionNames(const workbenchSession& s, std::string_view typed) {
  auto store = studio::OpenSessionStore(*s.coding.root, s.coding.connection.Server);
  if (!store) return {};
  auto sessions = studio::List(*store);
  if (!sessions) return {};
  const std::string lowerTyped = project::lowerPath(typed);
  std::vector<std::string> names;
  for (const studio::SessionInfo& info : *sessions) {
    if (project::lowerPath(info.Name).starts_with(lowerTyped)) names.push_back(info.Name);
  }
  return names;
}

}  // namespace

platform::Completion completeWorkbenchLine(const workbenchSession& session,
                                           std::string_view before) {
  const size_t space = before.find(' ');
  if (space == std::string_view::npos) return completeCommandWord(before, slashCommandWords());
  // The argument is the rest of the line, trimmed, as the command reads it:
  // a path or a session name may hold spaces.
  const std::string_view word = before.substr(0, space);
  size_t from = space;
  while (from < before.size() && before[from] == ' ') ++from;
  const std::string_view typed = before.substr(from);
  platform::Completion offered;
  offered.from = from;
  if (oneOf(word, kPathCommands)) {
    offered.candidates = project::CompletePath(*session.coding.root, typed);
  } else if (oneOf(word, kSessionNameCommands)) {
    offered.candidates = sessionNames(session, typed);
  }
  return offered;
}

}  // namespace varnu::cli
