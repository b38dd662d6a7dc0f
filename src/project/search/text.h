// Text helpers of the local search: lower-casing, case-insensitive finding
// with an ASCII fast path, the content check in one pass, line splitting and
// the centred snippet rule.
//
// The fast paths rest on one fact of the simple Unicode case mapping: the only
// code points outside ASCII whose lower-case form is ASCII are U+0130 (to "i")
// and U+212A (to "k"). So for an ASCII needle, searching the raw bytes with
// ASCII folding finds exactly what searching the lower-cased text finds, as
// long as the text holds neither of those two (`TextCheck::foldsToAscii`).
// Lower-casing maps code point to code point, so code point positions agree
// between a text and its lower-cased form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnu::project {

// Snippet window and lead, in code points.
inline constexpr size_t kSnippetWidth = 180;
inline constexpr size_t kSnippetLead = 35;

// The whole text lower-cased code point by code point (simple mapping);
// invalid bytes are kept as they are.
std::string lowerText(std::string_view text);
// The same into `out` (cleared first), for callers that reuse a buffer.
void lowerTextInto(std::string_view text, std::string& out);

inline bool isAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

inline char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The outcome of checking a file's text once.
struct TextCheck {
  bool valid = false;         // what validContent says
  bool foldsToAscii = false;  // U+0130 or U+212A occurs
};

// validContent and the fold test in one pass, with a 16-byte ASCII fast path.
TextCheck checkText(std::string_view text);

// The first offset of `needle` (lower-case ASCII, not empty) in `text` with
// ASCII letters of `text` folded, or npos.
size_t findAsciiFolded(std::string_view text, std::string_view needle, size_t from = 0);

// The number of line feeds in `text`.
size_t countNewlines(std::string_view text);

// Code points in text[0, offset).
size_t codePointsBefore(std::string_view text, size_t offset);

// The centred snippet of a trimmed line around the code point `matchAt`.
std::string centredSnippet(std::string_view trimmedLine, size_t matchAt);

// The byte offsets where each line starts, lines kept with their line feeds
// and a final empty piece dropped; a last entry holds text.size(). So line k
// is [starts[k], starts[k+1]) and there are starts.size() - 1 lines.
void lineStarts(std::string_view text, std::vector<uint32_t>& starts);

}  // namespace varnu::project
