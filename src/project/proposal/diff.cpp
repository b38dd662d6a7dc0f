// Diff: common prefix and suffix, then the line matcher over the middle.
#include "project/proposal/diff.h"

#include <span>
#include <vector>

#include "base/sequence_matcher.h"

namespace varnu::project {

namespace {

// Above this many line pairs the matcher is not run.
constexpr size_t kMaxMatchedPairs = 4'000'000;

// The text cut after every LF; the last element is what follows the last LF,
// empty when the text ends with one.
std::vector<std::string_view> splitAfterLF(std::string_view text) {
  // There is always at least one element: "a\nb" gives "a\n" and "b", "a\n" gives "a\n" and an
  // empty view.
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', start)) {
    lines.push_back(text.substr(start, lf + 1 - start));
    start = lf + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

void writeLines(std::string& out, char sign, std::span<const std::string_view> lines) {
  for (std::string_view line : lines) {
    // Skips the empty element after a final LF, which is no line of the file. A blank line still
    // holds its LF here and is printed.
    if (line.empty()) continue;
    const bool hasLF = line.back() == '\n';
    if (hasLF) line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += sign;
    out += line;
    out += '\n';
    // Going from "a" to "a\n" prints "-a" with this marker and then "+a", so the added line feed
    // is visible.
    if (!hasLF) out += "\\ No newline at end of file\n";
  }
}

void writeBlock(std::string& out, size_t lineNumber, std::span<const std::string_view> removed,
                std::span<const std::string_view> added) {
  out += "@@ from line " + std::to_string(lineNumber) + " @@\n";
  writeLines(out, '-', removed);
  writeLines(out, '+', added);
}

}  // namespace

std::string Diff(std::string_view path, std::string_view before, std::string_view after) {
  return diffWithNames(path, path, before, after);
}

std::string diffWithNames(std::string_view oldName, std::string_view newName,
                          std::string_view before, std::string_view after) {
  const std::vector<std::string_view> oldLines = splitAfterLF(before);
  const std::vector<std::string_view> newLines = splitAfterLF(after);
  std::span<const std::string_view> a(oldLines), b(newLines);

  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  a = a.subspan(prefix);
  b = b.subspan(prefix);
  // Works on what the prefix left over, so no line is dropped twice when one text repeats lines of
  // the other.
  while (!a.empty() && !b.empty() && a.back() == b.back()) {
    a = a.first(a.size() - 1);
    b = b.first(b.size() - 1);
  }
  const size_t firstLine = prefix + 1;

  std::string out;
  out += "--- ";
  out += oldName;
  out += "\n+++ ";
  out += newName;
  out += '\n';
  // Equal texts, including an empty file created or removed, give the two header lines alone.
  if (a.empty() && b.empty()) return out;

  if (a.size() * b.size() > kMaxMatchedPairs) {
    writeBlock(out, firstLine, a, b);
    return out;
  }
  base::SequenceMatcher matcher(a, b, /*autojunk=*/false);
  for (const base::Opcode& op : matcher.opcodes()) {
    if (op.tag == base::OpTag::kEqual) continue;
    writeBlock(out, firstLine + op.i1, a.subspan(op.i1, op.i2 - op.i1),
               b.subspan(op.j1, op.j2 - op.j1));
  }
  return out;
}

}  // namespace varnu::project
