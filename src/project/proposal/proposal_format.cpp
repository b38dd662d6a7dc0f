// Strict parsing of the edit reply and exact-text replacement.
#include "project/proposal/proposal_format.h"

#include <algorithm>

#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "os/byte_search.h"
#include "project/selection/paths.h"
#include "project/selection/references.h"

namespace varnu::project {

namespace {

// Files is optional so that a reply without "files" stays distinct from one with an empty list.
// parseProposal rejects the first and turns the second into a plan without changes.
struct proposalReply {
  std::string Summary;
  std::optional<std::vector<proposedReplacement>> Files;
  static const base::RecordCodec<proposalReply>& jsonCodec() {
    static const auto codec = base::RecordCodec<proposalReply>("proposal")
                                  .field("summary", &proposalReply::Summary)
                                  .field("files", &proposalReply::Files);
    return codec;
  }
};

// One placed replacement: [start, end) of the selected text becomes `text`.
struct match {
  // Byte offsets into the snapshot's Content as it was before any replacement, so one match never
  // shifts another.
  size_t start = 0;
  size_t end = 0;
  std::string text;
};

base::Unexpected invalidEdit() { return base::fail(std::string(kInvalidEdit)); }

// Replaces from left to right and does not search inserted text again. `from` must not be empty:
// find would then return `pos` itself and the loop would never advance.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t at = text.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out.append(to);
    pos = at + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// Trims, folds CR LF and removes one json-tagged fence around the whole reply.
std::string unwrapReply(std::string_view reply) {
  // Folding comes first so that a fence line ending in CR LF still equals `open`. Escaped \r\n
  // sequences inside JSON strings are ordinary characters here and stay as they are.
  std::string text = replaceAll(base::trimSpace(reply), "\r\n", "\n");
  constexpr std::string_view open = "```json\n";
  constexpr std::string_view close = "```";
  // The size test keeps the subtraction below from wrapping around. A 13-byte reply of the 8-byte
  // opening, "{}" and the 3-byte closing is cut to the 2 bytes at offset 8.
  if (text.size() >= open.size() + close.size() && text.starts_with(open) &&
      text.ends_with(close)) {
    text = text.substr(open.size(), text.size() - open.size() - close.size());
  }
  return text;
}

// Works in three stages: decode and check the reply as a whole, group its entries by path, then
// build one Change per group. A failure at any stage returns an error for the whole reply, so a
// caller gets no partial plan.
base::Result<EditPlan> parseProposal(std::string_view reply,
                                     const std::vector<Snapshot>& snapshots,
                                     const std::vector<std::string>& newPaths, bool repair) {
  VARNU_CHECK(ValidateNewPaths(newPaths));
  std::string text = unwrapReply(reply);
  proposalReply decoded;
  if (!base::decodeJson(text, decoded, {.refuseUnknownKeys = true})) return invalidEdit();
  // The presence of Files is tested first because the size test dereferences it. This limit counts
  // entries; the limit on files is applied to the groups below.
  if (!decoded.Files || decoded.Files->size() > kMaxReplyEntries ||
      decoded.Summary.size() > kMaxSummaryBytes || !validContent(decoded.Summary)) {
    return invalidEdit();
  }

  // Entries grouped by path ignoring case, in order of first appearance.
  struct group {
    std::string key;
    std::vector<proposedReplacement> entries;
  };
  std::vector<group> groups;
  for (proposedReplacement& entry : *decoded.Files) {
    std::string key = lowerPath(entry.Path);
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const group& g) { return g.key == key; });
    if (it == groups.end()) {
      groups.push_back(group{std::move(key), {}});
      // push_back may reallocate the vector, so the iterator is taken again instead of reusing the
      // old one.
      it = groups.end() - 1;
    } else if (entry.Path != it->entries.front().Path) {
      // Entries for src/App.py and src/app.py land in one group but name different paths. They are
      // refused rather than merged or treated as two files.
      return base::fail("the model used different spellings for the same path");
    }
    // The entry is moved from here, so its Path must be read before this line.
    it->entries.push_back(std::move(entry));
  }
  // Several entries may share a file: eight entries with two matches each for four files pass both
  // limits.
  if (groups.size() > kMaxChangedFiles) return base::fail("an edit may change up to four files");

  EditPlan plan;
  for (const group& g : groups) {
    const std::string& path = g.entries.front().Path;
    // The comparison is exact, so a new path in another letter case is not a creation and is
    // looked up among the snapshots instead. A path found in both lists counts as a creation.
    const bool create = std::find(newPaths.begin(), newPaths.end(), path) != newPaths.end();
    Snapshot base;
    if (create) {
      base.Path = path;
      // A new file has no earlier mode to carry over, so it gets read and write for its owner
      // only.
      base.mode = 0600;
    } else {
      auto it = std::find_if(snapshots.begin(), snapshots.end(),
                             [&](const Snapshot& s) { return s.Path == path; });
      if (it == snapshots.end()) {
        return base::fail("the model tried to change a file you did not select");
      }
      base = *it;
    }
    // The first call yields the new text of the selection, the second puts it into the whole file
    // and enforces line endings and limits.
    std::string selected = VARNU_TRY(replacementContents(g.entries, create, repair, base));
    Change change = VARNU_TRY(replace(base, std::move(selected)));
    // For a line selection, replace() stores the whole file in Before, so this compares whole text
    // with whole text. Files that end up the same are dropped, and the plan may therefore be
    // empty.
    if (change.After == change.Before.Content) continue;
    change.Create = create;
    plan.Changes.push_back(std::move(change));
  }
  plan.Summary = std::move(decoded.Summary);
  return plan;
}

}  // namespace

// The message is the same for a missing and a repeated match. The difference travels in the
// payload, from which matchRepairInstruction chooses its advice.
base::Error editMatchError(std::string path, std::string matchText, bool repeated) {
  EditMatchError payload;
  payload.Path = std::move(path);
  payload.Match = std::move(matchText);
  payload.Repeated = repeated;
  std::string message = "each proposed match for " + base::quote(payload.Path) +
                        " must occur exactly once in the selected source";
  return base::Error::withPayload(std::move(message), std::move(payload));
}

const base::RecordCodec<proposedReplacement>& proposedReplacement::jsonCodec() {
  static const auto codec = base::RecordCodec<proposedReplacement>("proposedReplacement")
                                .field("path", &proposedReplacement::Path)
                                .field("content", &proposedReplacement::Content)
                                .field("find", &proposedReplacement::Find)
                                .field("lines", &proposedReplacement::Lines);
  return codec;
}

base::Result<EditPlan> Proposal(std::string_view reply, const std::vector<Snapshot>& snapshots,
                                const std::vector<std::string>& newPaths) {
  return parseProposal(reply, snapshots, newPaths, /*repair=*/false);
}

base::Result<EditPlan> RepairProposal(std::string_view reply,
                                      const std::vector<Snapshot>& snapshots,
                                      const std::vector<std::string>& newPaths) {
  return parseProposal(reply, snapshots, newPaths, /*repair=*/true);
}

// An empty part is found at `from` itself, even at the end of the text, so callers that need a
// real match must rule it out first.
size_t findText(std::string_view text, std::string_view part, size_t from) {
  if (from > text.size()) return std::string_view::npos;
  if (part.empty()) return from;
  // Linear in the text and the part, where a naive search over hostile texts
  // is quadratic.
  const char* at = os::findBytes(text.data() + from, text.size() - from, part.data(), part.size());
  if (at == nullptr) return std::string_view::npos;
  // The search began at `from`, but the result counts from the start of the text, so it can be
  // used directly as an offset or as the base of the next search.
  return static_cast<size_t>(at - text.data());
}

// Accepts two forms: one entry with only content, which is the whole new text, or entries that
// pair find with lines. Every find is located in the original selection before anything is
// replaced, so one entry cannot match text that another inserts.
base::Result<std::string> replacementContents(const std::vector<proposedReplacement>& entries,
                                              bool create, bool repair,
                                              const Snapshot& snapshot) {
  const std::string& selected = snapshot.Content;
  std::vector<match> matches;
  for (const proposedReplacement& entry : entries) {
    const std::string& path = entry.Path;
    if (!entry.Find) {
      // Returned with the line endings as received; replace() adapts them later.
      if (entries.size() == 1 && entry.Content && !entry.Lines) return *entry.Content;
      return base::fail("use a single whole-file replacement or separate unique matches for " +
                        base::quote(path));
    }
    auto separateLines = [&] {
      return base::fail("the proposed replacement for " + base::quote(path) +
                        " must contain separate text lines");
    };
    if (!entry.Lines || entry.Content) return separateLines();
    std::string replacement;
    // LF goes between elements, not after the last, so a final line ending needs an empty last
    // element: ["x = 1",""] gives "x = 1\n". An empty list gives an empty replacement, which
    // deletes the match.
    for (size_t i = 0; i < entry.Lines->size(); ++i) {
      const std::string& line = (*entry.Lines)[i];
      if (!repair && line.find_first_of("\r\n") != std::string::npos) return separateLines();
      if (i != 0) replacement += '\n';
      replacement += line;
    }
    if (repair) {
      // Folding after the join also catches a CR at the end of an element: ["a\r","b"] joins to
      // "a\r\nb" and becomes "a\nb". A CR that is still left stands alone and is refused.
      replacement = replaceAll(replacement, "\r\n", "\n");
      if (replacement.find('\r') != std::string::npos) {
        return base::fail("the proposed replacement for " + base::quote(path) +
                          " contains an invalid line ending");
      }
    }
    // A creation has no text to search, so its find must be present but empty. For an existing
    // file an empty find is an error.
    if (create) {
      if (entries.size() == 1 && entry.Find->empty()) return replacement;
      return base::fail("provide a single creation with an empty match for " +
                        base::quote(path));
    }
    // The find text may use LF where the file uses CR LF, so it is adapted before the search.
    // Offsets and error payload use this adapted text.
    std::string find = preserveLineEndings(selected, *entry.Find);
    // findText would report an empty find at offset 0, so it is treated as missing here.
    size_t first = find.empty() ? std::string::npos : findText(selected, find);
    if (first == std::string::npos) return base::fail(editMatchError(path, find, false));
    // Overlapping occurrences count: "aa" occurs twice in "aaa".
    if (findText(selected, find, first + 1) != std::string::npos) {
      return base::fail(editMatchError(path, find, true));
    }
    matches.push_back(match{first, first + find.size(), preserveLineEndings(selected, replacement)});
  }

  // Entries may come in any order, but the splice below runs once from front to back.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const match& a, const match& b) { return a.start < b.start; });
  std::string out;
  size_t cursor = 0;
  for (const match& m : matches) {
    // Adjacent matches are allowed: [0,3) and [3,5) pass, while [0,3) and [2,5) overlap and fail.
    if (m.start < cursor) {
      return base::fail("the proposed matches overlap in " + base::quote(entries.front().Path));
    }
    // Copies the untouched text between two matches. In "a b c", replacing a by x and c by yy
    // appends "x", " b " and "yy".
    out.append(selected, cursor, m.start - cursor);
    out.append(m.text);
    cursor = m.end;
  }
  out.append(selected, cursor);
  return out;
}

std::string preserveLineEndings(std::string_view reference, std::string_view text) {
  size_t lf = 0;
  size_t crlf = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    if (reference[i] != '\n') continue;
    ++lf;
    if (i > 0 && reference[i - 1] == '\r') ++crlf;
  }
  // A reference with mixed endings has no single style to follow: with two LFs of which one
  // follows a CR, the text stays as it is.
  if (crlf == 0 || crlf != lf) return std::string(text);
  // Folding to LF first keeps an existing CR LF from becoming CR CR LF. It also makes a second
  // pass harmless, which matters because replace() adapts matched replacements again.
  return replaceAll(replaceAll(text, "\r\n", "\n"), "\n", "\r\n");
}

base::Result<Change> replace(const Snapshot& snapshot, std::string text) {
  auto invalid = [] { return base::fail("proposed file contents did not pass validation"); };
  text = preserveLineEndings(snapshot.Content, text);
  // Empty text is refused, so an edit cannot delete a whole selection or empty a file.
  if (text.empty() || !validContent(text)) return invalid();

  Change change;
  if (!snapshot.HasRange()) {
    if (text.size() > kWholeFileLimit) return invalid();
    change.Before = snapshot;
    change.After = std::move(text);
    return change;
  }

  // A line selection keeps its final line ending.
  const std::string& selected = snapshot.Content;
  // Without this, the first line after the selection would be joined to the last replaced line.
  if (selected.ends_with('\n') && !text.ends_with('\n')) {
    if (selected.ends_with("\r\n")) {
      // A lone final CR is dropped so that the line does not end in CR CR LF.
      if (text.ends_with('\r')) text.pop_back();
      text += "\r\n";
    } else {
      text += '\n';
    }
  }
  if (text.size() > kRangeContentLimit || lineCount(text) > kMaxSelectedLines) {
    return base::fail("replacement exceeds the limit for a line selection");
  }
  const std::string& whole = snapshot.whole;
  // The offsets refer to `whole`. This check keeps the size subtraction from wrapping and both
  // appends within the string.
  if (snapshot.start > snapshot.end || snapshot.end > whole.size()) {
    return base::fail("the selection of " + base::quote(snapshot.Path) +
                      " no longer fits its file");
  }
  std::string after;
  after.reserve(snapshot.start + text.size() + (whole.size() - snapshot.end));
  after.append(whole, 0, snapshot.start);
  after.append(text);
  after.append(whole, snapshot.end);
  if (after.size() > kRetainedFileLimit) {
    return base::fail("the changed file would exceed 512 KiB");
  }
  // Before gets the whole file without the range, because After is a whole file too.
  Snapshot before;
  before.Path = snapshot.Path;
  before.Content = whole;
  before.mode = snapshot.mode;
  change.Before = std::move(before);
  change.After = std::move(after);
  change.Selection = snapshot.Path + ":" + std::to_string(snapshot.StartLine) + "-" +
                     std::to_string(snapshot.StartLine + lineCount(text) - 1);
  return change;
}

}  // namespace varnu::project
