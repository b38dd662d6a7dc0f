// Repair instructions for match and syntax errors of a proposal.
#include "project/proposal/repair.h"

#include <algorithm>

#include "base/clean_path.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "wire/review_text.h"

namespace varnu::project {

namespace {

constexpr std::string_view kAnchorAdvice =
    " For each affected edit, put one exact occurrence in find. Set lines to the edited form of "
    "that same occurrence. Use a separate JSON string for every line, including any unchanged "
    "lines within that occurrence. For example, a two-line match can have "
    "\"lines\":[\"if enabled:\",\"    retries = 3\"]. The alternatives below identify separate "
    "occurrences. Use only the applicable option in the affected edit.";

// Undecodable bytes are kept, so two lines that differ in them do not compare equal.
std::string withoutSpace(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    base::DecodedRune r = base::decodeRune(text);
    if (!(r.valid && base::isSpace(r.rune))) out.append(text.substr(0, r.width));
    text.remove_prefix(r.width);
  }
  return out;
}

// The views point into `text`, which must outlive them. A final LF yields an empty last line,
// empty text yields one empty line, and a CR before the LF stays on its line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  for (;;) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      return lines;
    }
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

// Returns a pointer into the caller's vector, or null when no path has exactly this spelling.
const Snapshot* snapshotAt(const std::vector<Snapshot>& snapshots, std::string_view path) {
  for (const Snapshot& s : snapshots) {
    if (s.Path == path) return &s;
  }
  return nullptr;
}

}  // namespace

// Applies the uniqueness test of replacementContents, including overlapping occurrences, so that
// an offered anchor is judged as a proposed find would be.
bool soleMatch(std::string_view text, std::string_view part) {
  if (part.empty()) return false;
  size_t first = findText(text, part);
  return first != std::string_view::npos &&
         findText(text, part, first + 1) == std::string_view::npos;
}

// Takes each occurrence of the match, widens it to whole lines and, if these are not unique, adds
// the line above. Candidates that are still ambiguous or too long are dropped, so the result may
// be empty.
std::vector<std::string> repairMatchAnchors(std::string_view contentIn, std::string_view matchIn) {
  const std::string content = wire::withLineFeeds(contentIn);
  std::string match = wire::withLineFeeds(matchIn);
  std::vector<std::string> anchors;
  if (match.size() > kMaxAnchoredMatch || base::trimSpace(match).empty()) return anchors;

  // A one-line match that differs from a line only in white space stands for that line.
  if (findText(content, match) == std::string::npos && match.find('\n') == std::string::npos) {
    // The first line that is equal without white space wins. The match becomes that line's real
    // text, which the search below can then find.
    const std::string squeezed = withoutSpace(match);
    for (std::string_view line : splitLines(content)) {
      if (withoutSpace(line) == squeezed) {
        match = std::string(line);
        break;
      }
    }
  }

  size_t from = 0;
  // The cap on occurrences bounds the work for a short, frequent match whose candidates keep being
  // rejected.
  for (int seen = 0; seen < 12 && anchors.size() < kMaxAnchors; ++seen) {
    size_t at = findText(content, match, from);
    if (at == std::string::npos) break;
    // The whole lines the occurrence touches, without the final LF.
    size_t lineStart = 0;
    if (at > 0) {
      // The search starts just before the occurrence. If an LF is there, the occurrence already
      // begins its line and lineStart equals `at`.
      size_t newline = content.rfind('\n', at - 1);
      if (newline != std::string::npos) lineStart = newline + 1;
    }
    // The match is not empty here, so this is its last byte. If that byte is an LF, the candidate
    // stops there and does not take in the following line.
    size_t last = at + match.size() - 1;
    size_t lineEnd = content[last] == '\n' ? last : content.find('\n', last);
    if (lineEnd == std::string::npos) lineEnd = content.size();
    std::string_view candidate(content.data() + lineStart, lineEnd - lineStart);
    // In "a\nx\nb\nx\n" the line "x" occurs twice, so its occurrences become "a\nx" and "b\nx",
    // each of them unique.
    if (!soleMatch(content, candidate) && lineStart > 0) {
      // The byte at lineStart - 1 is the LF that ends the line above, so the search for that
      // line's start begins one byte earlier. A lineStart of 1 means that the line above is empty
      // and starts at 0.
      size_t above = lineStart >= 2 ? content.rfind('\n', lineStart - 2) : std::string::npos;
      above = above == std::string::npos ? 0 : above + 1;
      candidate = std::string_view(content.data() + above, lineEnd - above);
    }
    // Two occurrences on one line widen to the same candidate, which is listed once.
    if (candidate.size() <= kMaxAnchor && soleMatch(content, candidate) &&
        std::find(anchors.begin(), anchors.end(), candidate) == anchors.end()) {
      anchors.emplace_back(candidate);
    }
    from = at + 1;
  }
  return anchors;
}

// Builds the advice in steps. The general part stands alone when the path has no snapshot or no
// anchor is found; otherwise the numbered options follow.
std::string matchRepairInstruction(const EditMatchError& err,
                                   const std::vector<Snapshot>& snapshots) {
  std::string out = err.Repeated ? "A proposed match occurred more than once in the selected text"
                                 : "A proposed match did not occur verbatim in the selected text";
  out += " for " + base::quote(err.Path) +
         ". Redo all requested changes using the original selections. ";
  out += err.Repeated
             ? "Include enough adjacent lines to identify the intended occurrence. Copy those "
               "unchanged lines into the replacement."
             : "Copy the original line for each change with its exact indentation and spaces.";
  out += " Include all affected files.";
  const Snapshot* snapshot = snapshotAt(snapshots, err.Path);
  if (snapshot == nullptr) return out;
  std::vector<std::string> anchors = repairMatchAnchors(snapshot->Content, err.Match);
  if (anchors.empty()) return out;
  // This text refers to the alternatives below it, so it is added only when there is at least one.
  out += kAnchorAdvice;
  for (size_t i = 0; i < anchors.size(); ++i) {
    out += "\nOption " + std::to_string(i + 1) + " for find: " + base::quote(anchors[i]);
  }
  return out;
}

// Uses the indentation advice only if it has original lines to show; in other cases it falls
// through to the general instruction.
std::string syntaxRepairInstruction(const SyntaxError& err,
                                    const std::vector<Snapshot>& snapshots) {
  const std::string ext = base::lowerExtension(err.Path);
  if ((ext == ".py" || ext == ".pyi") && err.Text.find("indent") != std::string::npos) {
    std::vector<std::string> collected;
    if (const Snapshot* snapshot = snapshotAt(snapshots, err.Path)) {
      // Counts in lines of the whole file, so that a line selection can be compared with err.Line.
      int64_t number = snapshot->StartLine < 2 ? 1 : snapshot->StartLine;
      for (std::string_view line : splitLines(snapshot->Content)) {
        if (number > err.Line + 9 || collected.size() >= 4) break;
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::string_view trimmed = base::trimSpace(line);
        // A trimmed line that is not empty proves that `line` has a first byte, so front() is
        // valid. Unindented lines and comments are passed over.
        if (number >= err.Line - 2 && line.size() <= 100 && !trimmed.empty() &&
            (line.front() == ' ' || line.front() == '\t') && !trimmed.starts_with('#')) {
          collected.push_back(base::quote(line));
        }
        ++number;
      }
    }
    if (!collected.empty()) {
      std::string joined;
      for (size_t i = 0; i < collected.size(); ++i) {
        if (i != 0) joined += " and ";
        joined += collected[i];
      }
      return "In " + base::quote(err.Path) + ", the previous proposal causes an indentation error at line " +
             std::to_string(err.Line) +
             ". Preserve all function declarations and the indentation of their bodies unless "
             "the task changes a declaration. Redo all changes from the original source. Use the "
             "original indented body lines as matches for changes to statements: " +
             joined + ". Include all requested changes in every affected file.";
    }
  }
  return "A local syntax check rejected the previous proposal in " + err.Location() +
         ". Generate the entire edit again using the original source. Match each exact line "
         "that needs to change, including its indentation. Keep surrounding declaration lines "
         "intact unless the task explicitly changes them. Include every requested change.";
}

}  // namespace varnu::project
