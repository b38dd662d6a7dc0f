// The Git diff review: a bounded unified diff of the uncommitted text changes,
// built here rather than taken from Git, with the digest of every reviewed
// file so that a later fix can prove the files are still the reviewed ones.
//
//   GitReview r = VARNU_TRY(PrepareGitReview(ctx, root, {"src/app.py"}));
//   ... show r.Patch, send it after REVIEW ...
//   GitReviewFollowUp next{r.Targets, ReviewFindingExcerpt(answer)};
//   VARNU_CHECK(next.PrepareEdit(request, snapshots));   // the fix request
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_codec.h"
#include "platform/root_dir.h"
#include "project/selection/snapshot.h"
#include "wire/records.h"

namespace varnu::project {

inline constexpr std::chrono::seconds kReviewDeadline{14};
inline constexpr size_t kMaxReviewSelections = 8;
inline constexpr size_t kMaxReviewCandidates = 32;
inline constexpr size_t kReviewFileLimit = 524288;
inline constexpr size_t kReviewContextLines = 3;
inline constexpr size_t kMaxFixFiles = 4;
inline constexpr size_t kMaxFollowUpTargets = 32;

inline constexpr std::string_view kTooManyReviewFiles = "select up to eight files for Git review";
inline constexpr std::string_view kBadFixSelection =
    "select one to four existing files from the Git review for this edit";

struct GitReviewTarget {
  std::string Path;
  std::string SHA256;  // of the file's content when the diff was made
  static const base::RecordCodec<GitReviewTarget>& jsonCodec();
  bool operator==(const GitReviewTarget&) const = default;
};

struct GitReview {
  std::string Patch;               // the diffs of the included files, concatenated
  std::vector<std::string> Files;  // the included paths, in diff order
  int64_t Omitted = 0;             // changed paths left out
  std::vector<GitReviewTarget> Targets;  // the included files that exist now
  static const base::RecordCodec<GitReview>& jsonCodec();
};

// The seed of a fix: the reviewed files and the review's finding.
struct GitReviewFollowUp {
  std::vector<GitReviewTarget> Targets;
  std::string Finding;
  static const base::RecordCodec<GitReviewFollowUp>& jsonCodec();
  bool operator==(const GitReviewFollowUp&) const = default;

  // Turns an edit request over `snapshots` into a fix of the finding: every
  // snapshot must be a reviewed file whose content is still the reviewed one.
  // The request then carries only the task, the sources and the finding.
  base::Status PrepareEdit(wire::Request& request, const std::vector<Snapshot>& snapshots) const;
};

// 64 lower-case hexadecimal digits of the SHA-256 digest of `text`.
std::string contentSHA256(std::string_view text);

// "A,0" for the empty range at A, else "A+1,B-A" (0-based half-open [a, b)).
std::string reviewLineRange(size_t a, size_t b);

struct reviewDiff {
  std::string text;
  bool representable = true;
};

// The unified diff of two line lists (lines keep their line feeds) with 3
// lines of context. Not representable when the compared lines pass
// 4,000,000 pairs or the text passes 8,500 bytes.
reviewDiff unifiedReviewDiff(std::string_view oldName, std::string_view newName,
                             const std::vector<std::string>& oldLines,
                             const std::vector<std::string>& newLines);

struct reviewFile {
  std::string diff;
  std::string digest;  // of the current content; "" when the file is gone
  bool representable = true;
};

// The diff of one changed path: `blob` is its identifier in HEAD ("" for a
// link or sub-module there), `inHead` whether HEAD has the path at all.
reviewFile reviewFileDiff(const base::Context& ctx, const platform::RootDir& root,
                          const std::string& path, const std::string& blob, bool inHead);

// The review of the changed files, or of those among `selected` (at most 8).
base::Result<GitReview> PrepareGitReview(const base::Context& ctx, const platform::RootDir& root,
                                         const std::vector<std::string>& selected);

}  // namespace varnu::project
