// The instructions of a repair request: what the model is told when its
// proposal had a missing or repeated match, or broke a file's syntax.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "project/proposal/proposal_format.h"
#include "project/proposal/syntax_error.h"
#include "project/selection/snapshot.h"

namespace varnu::project {

// Matches longer than this get no anchors; anchors are at most 180 bytes.
inline constexpr size_t kMaxAnchoredMatch = 160;
inline constexpr size_t kMaxAnchor = 180;
inline constexpr size_t kMaxAnchors = 4;

// The match repair instruction, with the selected lines that would identify
// the intended occurrence as numbered options when they can be found.
std::string matchRepairInstruction(const EditMatchError& err,
                                   const std::vector<Snapshot>& snapshots);

// Up to four whole-line texts of `content` around the occurrences of `match`
// (or around the one line that equals it apart from white space), each
// occurring exactly once in `content`.
std::vector<std::string> repairMatchAnchors(std::string_view content, std::string_view match);

// `part` is not empty, occurs in `text`, and does not occur again at any
// position after the first byte of its first occurrence.
bool soleMatch(std::string_view text, std::string_view part);

// The syntax repair instruction; for a Python indentation error it lists the
// original indented lines near the error.
std::string syntaxRepairInstruction(const SyntaxError& err,
                                    const std::vector<Snapshot>& snapshots);

}  // namespace varnu::project
