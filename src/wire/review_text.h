// The text rules of the Git diff review: what may be sent as a patch, a focus
// or a review finding, and how a long review answer is cut down to a finding.
//
//   VARNU_CHECK(ValidateGitReview(patch, focus));
//   std::string finding = ReviewFindingExcerpt(answer);   // at most 2,048 bytes
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnu::wire {

inline constexpr size_t kMaxReviewPatchBytes = 8500;
inline constexpr size_t kMaxReviewFocusBytes = 800;
inline constexpr size_t kMaxReviewFindingBytes = 2048;

inline constexpr std::string_view kBadReviewPatch =
    "review a local Git diff of up to 8,500 UTF-8 bytes";
inline constexpr std::string_view kBadReviewFocus = "keep the review focus within 800 UTF-8 bytes";
inline constexpr std::string_view kBadReviewFinding =
    "enter a review finding in up to 2,048 UTF-8 bytes of plain text";

// Control characters other than line feed and tab (so also the carriage
// return), and the bidirectional controls.
bool invalidReviewRune(char32_t rune);

// Valid UTF-8 without a code point that invalidReviewRune refuses.
bool validReviewText(std::string_view text);

// `text` with every CR LF made a lone LF.
std::string withLineFeeds(std::string_view text);

// The first `head` bytes of `text` (cut back to a character boundary), the
// omission marker, and the last `tail` bytes (cut forward to a boundary).
// `text` is valid UTF-8 longer than head + tail bytes.
std::string withMiddleOmitted(std::string_view text, size_t head, size_t tail);

// The patch must start with "--- ", be at most 8,500 bytes and be valid
// review text; then the focus must be at most 800 bytes of valid review text.
base::Status ValidateGitReview(std::string_view patch, std::string_view focus);

// The answer without refused code points (bytes that are not UTF-8 become
// U+FFFD), trimmed; over 2,048 bytes its head and tail around a marker.
std::string ReviewFindingExcerpt(std::string_view answer);

// CR LF becomes LF and the text is trimmed; it must then be 1 to 2,048 bytes
// of valid review text.
base::Result<std::string> NormalizeReviewFinding(std::string_view finding);

}  // namespace varnu::wire
