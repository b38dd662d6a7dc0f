/*
 * Builds a size-limited patch of the uncommitted changes and later ties an edit request to it.
 * PrepareGitReview picks the changed paths, reviewFileDiff loads the HEAD blob and the working
 * file of each, and unifiedReviewDiff turns the two line lists into text. PrepareEdit compares the
 * recorded digests with the snapshots of the edit, so it needs the Targets of the review that
 * produced the finding. A file that cannot be shown whole is counted in Omitted rather than cut
 * short.
 */
#include "project/git/review.h"

#include <algorithm>
#include <set>
#include <span>

#include "base/digest.h"
#include "base/quote.h"
#include "base/sequence_matcher.h"
#include "project/git/changed_lines.h"
#include "project/git/changes.h"
#include "project/git_runner/git_output.h"
#include "project/search/scan.h"
#include "project/selection/paths.h"
#include "project/selection/project_files.h"
#include "wire/review_text.h"

namespace varnu::project {

namespace {

constexpr std::string_view kDevNull = "/dev/null";

void writeLine(std::string& out, char sign, std::string_view line) {
  out += sign;
  out += line;
  // Lines carry their own line feed, so the marker starts with one to end the printed line first.
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

}  // namespace

const base::RecordCodec<GitReviewTarget>& GitReviewTarget::jsonCodec() {
  static const auto codec = base::RecordCodec<GitReviewTarget>("GitReviewTarget")
                                .field("path", &GitReviewTarget::Path)
                                .field("sha256", &GitReviewTarget::SHA256);
  return codec;
}

const base::RecordCodec<GitReview>& GitReview::jsonCodec() {
  static const auto codec = base::RecordCodec<GitReview>("GitReview")
                                .field("patch", &GitReview::Patch)
                                .field("files", &GitReview::Files)
                                .field("omitted", &GitReview::Omitted)
                                .field("targets", &GitReview::Targets, base::kOmitEmpty);
  return codec;
}

const base::RecordCodec<GitReviewFollowUp>& GitReviewFollowUp::jsonCodec() {
  static const auto codec = base::RecordCodec<GitReviewFollowUp>("GitReviewFollowUp")
                                .field("targets", &GitReviewFollowUp::Targets)
                                .field("finding", &GitReviewFollowUp::Finding);
  return codec;
}

// An empty digest (the library ran out of memory) matches no target.
std::string contentSHA256(std::string_view text) { return base::sha256Hex(text); }

// For (4, 7) this gives "5,3"; for the empty range (4, 4) it gives "4,0", the number of the line
// before the gap.
std::string reviewLineRange(size_t a, size_t b) {
  if (a == b) return std::to_string(a) + ",0";
  return std::to_string(a + 1) + "," + std::to_string(b - a);
}

reviewDiff unifiedReviewDiff(std::string_view oldName, std::string_view newName,
                             const std::vector<std::string>& oldLines,
                             const std::vector<std::string>& newLines) {
  std::string header = "--- " + std::string(oldName) + "\n+++ " + std::string(newName) + "\n";
  if (oldLines == newLines) {
    // An empty file created or removed still shows; an unchanged one does not.
    if (oldName != kDevNull && newName != kDevNull) return {};
    // Neither side exists at all: nothing to show either.
    if (oldName == kDevNull && newName == kDevNull) return {};
    return {std::move(header), true};
  }
  std::span<const std::string> a(oldLines), b(newLines);
  size_t p = 0;
  while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
  // Subtracting p keeps the prefix and suffix from claiming the same line: from x, x to a single
  // x, p is 1 and s stays 0.
  size_t s = 0;
  while (s < a.size() - p && s < b.size() - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  // Up to three shared lines stay on each side as hunk context. With p = 10 and s = 5, f is 7 and
  // dropEnd is 2.
  const size_t dropEnd = s > kReviewContextLines ? s - kReviewContextLines : 0;
  const size_t f = p > kReviewContextLines ? p - kReviewContextLines : 0;
  a = a.subspan(f, a.size() - f - dropEnd);
  b = b.subspan(f, b.size() - f - dropEnd);
  // Only the trimmed lines count, so replacing one line in the middle of a 5,000-line file
  // compares 7 by 7 lines instead of 25,000,000 pairs.
  if (static_cast<uint64_t>(a.size()) * b.size() > kMaxComparedLinePairs) return {{}, false};

  std::string out = std::move(header);
  std::vector<std::string_view> av(a.begin(), a.end()), bv(b.begin(), b.end());
  base::SequenceMatcher matcher(av, bv, /*autojunk=*/true);
  for (const std::vector<base::Opcode>& hunk : matcher.groupedOpcodes(kReviewContextLines)) {
    out += "@@ -" + reviewLineRange(hunk.front().i1 + f, hunk.back().i2 + f) + " +" +
           reviewLineRange(hunk.front().j1 + f, hunk.back().j2 + f) + " @@\n";
    for (const base::Opcode& op : hunk) {
      if (op.tag == base::OpTag::kEqual) {
        for (size_t i = op.i1; i < op.i2; ++i) writeLine(out, ' ', a[i]);
      } else {
        for (size_t i = op.i1; i < op.i2; ++i) writeLine(out, '-', a[i]);
        for (size_t j = op.j1; j < op.j2; ++j) writeLine(out, '+', b[j]);
      }
      // The partial text is dropped here, so a caller gets a complete diff or none.
      if (out.size() > wire::kMaxReviewPatchBytes) return {{}, false};
    }
  }
  return {std::move(out), true};
}

// Absence on one side leaves that text empty and names it /dev/null, so creations and removals
// take the same path through the diff as edits.
reviewFile reviewFileDiff(const base::Context& ctx, const platform::RootDir& root,
                          const std::string& path, const std::string& blob, bool inHead) {
  const reviewFile unrepresentable{{}, {}, false};
  auto info = root.status(path);
  // Not found is an expected state, a deleted file. After any other error it is unknown whether
  // the file exists, so the path is given up.
  if (!info && !base::errorIs(info.error(), base::ErrorKind::kNotFound)) return unrepresentable;
  const bool exists = info.has_value();
  if (exists && info->type != platform::EntryType::kRegular) return unrepresentable;

  std::string oldText;
  if (inHead) {
    if (blob.empty()) return unrepresentable;
    // gitOutput caps the blob at 524,288 bytes, the same figure as kReviewFileLimit for the
    // working file; a larger blob fails here and the path is left out.
    auto committed = gitOutput(ctx, root, {"cat-file", "blob", blob});
    if (!committed || !validContent(*committed)) return unrepresentable;
    oldText = std::move(*committed);
  }
  reviewFile out;
  std::string newText;
  if (exists) {
    auto current = readSource(root, path, kReviewFileLimit);
    if (!current) return unrepresentable;
    newText = std::move(current->Content);
    // Taken from the very text that is diffed, not from a second read, so the digest and the patch
    // describe the same bytes.
    out.digest = contentSHA256(newText);
  }
  const std::string oldName = inHead ? "a/" + path : std::string(kDevNull);
  const std::string newName = exists ? "b/" + path : std::string(kDevNull);
  reviewDiff diff =
      unifiedReviewDiff(oldName, newName, gitTextLines(oldText), gitTextLines(newText));
  if (!diff.representable) return unrepresentable;
  out.diff = std::move(diff.text);
  return out;
}

base::Result<GitReview> PrepareGitReview(const base::Context& caller,
                                         const platform::RootDir& root,
                                         const std::vector<std::string>& selected) {
  // One deadline spans the whole review; the eight seconds gitOutput allows each command run
  // beneath it.
  const base::Context ctx = caller.withTimeout(kReviewDeadline);
  if (selected.size() > kMaxReviewSelections) return base::fail(std::string(kTooManyReviewFiles));
  std::set<std::string> selection;
  for (const std::string& written : selected) {
    std::string path = written;
    // Must come before the prefix test, so that ".\src\a.py" also ends up as "src/a.py".
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.starts_with("./")) path.erase(0, 2);
    if (!searchPath(path)) {
      return base::fail(base::quote(written) + " is outside the selectable review scope");
    }
    selection.insert(lowerPath(path));
  }

  gitChangeScope scope = VARNU_TRY(localGitChanges(ctx, root));
  GitReview review;
  std::vector<std::string> candidates;
  for (const std::string& path : scope.paths) {
    // An empty selection takes every changed path. Paths outside a given selection are skipped
    // without counting as omitted.
    if (!selection.empty() && !selection.count(lowerPath(path))) continue;
    if (candidates.size() < kMaxReviewCandidates) {
      candidates.push_back(path);
    } else {
      // With 40 matching changes, Omitted is already 8 before the first file is read.
      ++review.Omitted;
    }
  }
  const committedEntryMap committed = VARNU_TRY(scope.committedEntries(ctx, root, candidates));

  for (const std::string& path : candidates) {
    // reviewFileDiff reports a failed Git command as an unrepresentable file, so without this
    // check an expired deadline would pass for omitted files.
    VARNU_CHECK(ctx.check());
    auto entry = committed.find(path);
    const bool inHead = entry != committed.end();
    reviewFile file = reviewFileDiff(ctx, root, path, inHead ? entry->second : "", inHead);
    // The subtraction cannot wrap, because the patch grows only by diffs that fit the remaining
    // room. A diff that does not fit is left out, yet a smaller one after it may still go in.
    if (!file.representable ||
        file.diff.size() > wire::kMaxReviewPatchBytes - review.Patch.size() ||
        (!file.diff.empty() && !wire::ValidateGitReview(file.diff, ""))) {
      ++review.Omitted;
      continue;
    }
    if (file.diff.empty()) continue;
    review.Patch += file.diff;
    review.Files.push_back(path);
    // A deleted file has no digest: it is listed in Files but cannot become a target of a
    // follow-up edit.
    if (!file.digest.empty()) review.Targets.push_back({path, file.digest});
  }
  // Covers the last file, whose Git command may have been cut off with no further loop turn to
  // notice it.
  VARNU_CHECK(ctx.check());
  return review;
}

base::Status GitReviewFollowUp::PrepareEdit(wire::Request& request,
                                            const std::vector<Snapshot>& snapshots) const {
  if (request.Mode != "edit-project" || !request.NewFiles.empty() || snapshots.empty() ||
      snapshots.size() > kMaxFixFiles || Targets.size() > kMaxFollowUpTargets) {
    return base::fail(std::string(kBadFixSelection));
  }
  std::string finding = VARNU_TRY(wire::NormalizeReviewFinding(Finding));
  for (const Snapshot& snapshot : snapshots) {
    auto target = std::find_if(Targets.begin(), Targets.end(), [&](const GitReviewTarget& t) {
      return SamePath(t.Path, snapshot.Path);
    });
    if (target == Targets.end()) {
      return base::fail(base::quote(snapshot.Path) +
                        " was outside the reviewed files. Select paths from the Git review");
    }
    // The target's digest is of the whole file, so a line selection must be hashed through its
    // whole text; its Content alone would look like a changed file.
    const std::string& text = snapshot.HasRange() ? snapshot.whole : snapshot.Content;
    if (contentSHA256(text) != target->SHA256) {
      return base::fail(base::quote(snapshot.Path) +
                        " changed after the Git preview. Review the current diff before "
                        "proposing a fix");
    }
  }
  // Reached only after every snapshot has matched, so a refused request keeps all its fields.
  request.ReviewFinding = std::move(finding);
  request.History.clear();
  request.WorkbenchNotes.clear();
  request.RepositoryGuidance.clear();
  return {};
}

}  // namespace varnu::project
