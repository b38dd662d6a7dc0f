/*
 * Builds the command-line help from a table of command forms and a block of notes. The first call
 * of helpText runs buildHelp, which measures the table, sets it in two columns under a version
 * line and appends the notes. Later calls return the same stored string.
 */
#include "cli/help.h"

#include <string_view>
#include <utility>

#include "release/version.h"

namespace varnu::cli {

namespace {

// Each pair is a command form and its description, printed in table order. Forms are measured in
// bytes, so they should stay ASCII to keep the columns straight; the escaped arrow does no harm
// because it stands in a description, which is not measured.
constexpr std::pair<std::string_view, std::string_view> kUsage[] = {
    {"varnu login [--server URL]", "Set up a token from Studio \u2192 Desktop & CLI"},
    {"varnu models", "List available inference routes"},
    {"varnu ask [-f FILE] \"question\"", "Explain code or answer a question"},
    {"varnu plan [-f FILE] \"task\"", "Draft an implementation plan"},
    {"varnu edit -f FILE \"task\"", "Review and approve changes to selected files"},
    {"varnu edit --new FILE \"task\"", "Review and approve creation of a new file"},
    {"varnu edit --move FROM:TO [\"task\"]", "Review a file move and optional text edits"},
    {"varnu edit --remove FILE [\"task\"]", "Review a file removal and optional text edits"},
    {"varnu workbench [--resume NAME]", "Start or resume a local coding session"},
    {"varnu project", "Show paired project and chat commands"},
    {"varnu prepare npm", "Prepare locked public npm dependencies in local Docker"},
    {"varnu verify python|go|node|npm", "Test tracked working-tree files in local Docker"},
    {"varnu ask --verify SUITE \"task\"", "Run local tests and review their result before sending"},
    {"varnu search \"text\"", "Find file paths and matching lines locally"},
    {"varnu context \"task\"", "Suggest source ranges for a task locally"},
    {"varnu explore [-f FILE] \"task\"", "Get model search terms and find matching ranges locally"},
    {"varnu instructions [-f FILE]", "Preview local AGENTS.md instructions offline"},
    {"varnu changes", "List changed project files from Git"},
    {"varnu changes --lines", "Review current line ranges changed since HEAD"},
    {"varnu review [--preview] [-f FILE] [\"focus\"]", "Preview or review a Git diff"},
    {"varnu undo", "Review the latest edit in the local undo history"},
    {"varnu recover", "Recover an interrupted approved edit"},
    {"varnu update [--download DIR]", "Check a signed release and download a verified archive"},
    {"varnu install [--product cli|desktop]", "Install or upgrade from the signed release"},
    {"varnu uninstall [--product cli|desktop]", "Remove the managed installation"},
    {"varnu logout", "Clear the token stored on this computer"},
};

// This block is appended unchanged, so each line carries its own indent and line feed, and long
// notes are wrapped by hand. Nothing ties the text to the flags or limits it names, so a change to
// those needs an edit here as well.
constexpr std::string_view kNotes =
    "Notes:\n"
    "  -f may be repeated and takes PATH:START-END to select lines.\n"
    "  Edits take --reference PATH for read-only context beside -f.\n"
    "  --changed includes changed Git files (up to eight files in total).\n"
    "  --model quality selects the Varnu 4B model, --model gpu the RunPod route,\n"
    "  and --model self a dedicated GPU when enabled.\n"
    "  Options precede the prompt; the selected file contents are sent to the chosen route.\n"
    "  edit --verify python|go|node|npm tests a proposal before approval.\n"
    "  --revision-model ROUTE and --revision-from-original change how an approved retry\n"
    "  uses a failed test result, also with workbench --verify.\n"
    "  --compare-tests runs the working-tree suite before testing the proposal.\n"
    "  --instructions with ask, plan, edit or workbench sends scoped AGENTS.md instructions.\n"
    "  After a failed test you review the diagnostic excerpt before choosing a model revision.\n";

// The first pass finds the longest form and the second pads to it, so a new table row realigns the
// rest by itself. The longest is now the review form with 44 characters; "varnu logout" has 12 and
// gets 44 - 12 + 2 = 34 spaces. The subtraction cannot wrap below zero, because width is the
// maximum over the same table.
std::string buildHelp() {
  size_t width = 0;
  for (const auto& [form, _] : kUsage) width = std::max(width, form.size());
  std::string out = "Varnu AI CLI ";
  out += release::kVersion;
  out += "\n\n";
  for (const auto& [form, description] : kUsage) {
    out += "  ";
    out += form;
    out.append(width - form.size() + 2, ' ');
    out += description;
    out += '\n';
  }
  out += '\n';
  out += kNotes;
  return out;
}

}  // namespace

// The function-local static is built once, on the first call, even when threads race for it.
// Callers get a reference to that one string, which lives until the program's statics are
// destroyed, so they need no copy.
const std::string& helpText() {
  static const std::string text = buildHelp();
  return text;
}

}  // namespace varnu::cli
