/*
 * Judges and reshapes review text by one character rule. A patch and a focus must pass as they
 * stand, while a finding has its line ends and outer white space normalized before the same scan.
 * The excerpt drops refused characters instead of failing, then trims and, when still too long,
 * cuts out the middle.
 */
#include "wire/review_text.h"

#include "base/unicode.h"

namespace varnu::wire {

namespace {

constexpr std::string_view kOmissionMarker =
    "\n\n[Part of this previous reply was omitted to fit the context.]\n\n";
// Head, the 65-byte marker and tail fill the finding limit exactly: 991 + 65 + 992 = 2,048.
constexpr size_t kFindingHeadBytes = 991;
constexpr size_t kFindingTailBytes = 992;

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool invalidReviewRune(char32_t r) {
  // Both lie inside the range refused on the next line, so they must be let through first.
  if (r == '\n' || r == '\t') return false;
  if (r <= 0x1F || (r >= 0x7F && r <= 0x9F)) return true;
  return r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) ||
         (r >= 0x2066 && r <= 0x2069);
}

bool validReviewText(std::string_view text) {
  while (!text.empty()) {
    base::DecodedRune d = base::decodeRune(text);
    if (!d.valid || invalidReviewRune(d.rune)) return false;
    text.remove_prefix(static_cast<size_t>(d.width));
  }
  return true;
}

std::string withLineFeeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the CR directly before an LF goes: "\r\r\n" becomes "\r\n", and validReviewText still
    // refuses the CR that is left.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string withMiddleOmitted(std::string_view text, size_t head, size_t tail) {
  // In valid UTF-8 a boundary is any byte that does not continue a sequence.
  while (head > 0 && isContinuationByte(text[head])) --head;
  // Both cuts move away from the middle, so the result never exceeds head + marker + tail.
  size_t from = text.size() - tail;
  while (from < text.size() && isContinuationByte(text[from])) ++from;
  std::string out;
  out.reserve(head + kOmissionMarker.size() + (text.size() - from));
  out.append(text.substr(0, head));
  out += kOmissionMarker;
  out.append(text.substr(from));
  return out;
}

base::Status ValidateGitReview(std::string_view patch, std::string_view focus) {
  // Nothing is normalized here, so a patch with CR LF line ends is refused.
  if (!patch.starts_with("--- ") || patch.size() > kMaxReviewPatchBytes ||
      !validReviewText(patch)) {
    return base::fail(std::string(kBadReviewPatch));
  }
  if (focus.size() > kMaxReviewFocusBytes || !validReviewText(focus)) {
    return base::fail(std::string(kBadReviewFocus));
  }
  return {};
}

std::string ReviewFindingExcerpt(std::string_view answer) {
  std::string kept;
  kept.reserve(answer.size());
  while (!answer.empty()) {
    base::DecodedRune d = base::decodeRune(answer);
    if (!d.valid) {
      // U+FFFD takes three bytes, so the text can grow here; the limit is tested after the loop.
      base::appendUtf8(kept, base::kReplacementChar);
    } else if (!invalidReviewRune(d.rune)) {
      kept.append(answer.substr(0, static_cast<size_t>(d.width)));
    }
    answer.remove_prefix(static_cast<size_t>(d.width));
  }
  std::string_view text = base::trimSpace(kept);
  if (text.size() <= kMaxReviewFindingBytes) return std::string(text);
  return withMiddleOmitted(text, kFindingHeadBytes, kFindingTailBytes);
}

base::Result<std::string> NormalizeReviewFinding(std::string_view finding) {
  std::string unified = withLineFeeds(finding);
  std::string_view text = base::trimSpace(unified);
  if (text.empty() || text.size() > kMaxReviewFindingBytes || !validReviewText(text)) {
    return base::fail(std::string(kBadReviewFinding));
  }
  return std::string(text);
}

}  // namespace varnu::wire
