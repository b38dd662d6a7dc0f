/*
 * Splits text into the words and identifiers that ranking compares. Both walks decode the text one
 * code point at a time and let classify decide what belongs to a run. walkCodeWords collects a run
 * of letters and digits in the caller's scratch and hands it to emitToken, which lower-cases it
 * and reports its parts, while walkIdentifiers also accepts underscores and reports slices of the
 * text unchanged.
 */
#include "project/search/code_words.h"

#include <utf8proc.h>

#include <vector>

#include "base/unicode.h"

namespace varnu::project {

namespace {

// Digits share a kind with letters that are neither upper nor lower case: they belong to a token
// but never take part in a boundary.
enum CharClass : unsigned char { kOther, kLower, kUpper, kDigitOrOtherLetter, kUnderscore };

CharClass classify(char32_t r) {
  if (r < 0x80) {
    if (r >= 'a' && r <= 'z') return kLower;
    if (r >= 'A' && r <= 'Z') return kUpper;
    if (r >= '0' && r <= '9') return kDigitOrOtherLetter;
    if (r == '_') return kUnderscore;
    return kOther;
  }
  if (r > 0x10FFFF) return kOther;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU: return kUpper;
    case UTF8PROC_CATEGORY_LL: return kLower;
    case UTF8PROC_CATEGORY_LT: case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
      return kDigitOrOtherLetter;
    // Combining marks land here too, so a letter followed by a separate accent ends its token at
    // the accent.
    default:
      return kOther;
  }
}

void appendLower(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r >= 'A' && r <= 'Z' ? r + ('a' - 'A') : r);
  } else {
    base::appendUtf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))));
  }
}

using detail::codeRune;

// Reports one token (a run of letters and digits) and its parts.
void emitToken(const std::vector<codeRune>& token, std::string& buf,
               void (*emit)(std::string_view, void*), void* ctx) {
  buf.clear();
  for (const codeRune& x : token) appendLower(buf, x.rune);
  emit(buf, ctx);
  const size_t n = token.size();
  // True when a new part starts at j, which must be at least 1. In parseJSONValue, J (5) follows a
  // lower-case letter, and V (9) follows a capital and precedes a lower-case letter; S (6)
  // precedes another capital, so JSON stays whole.
  auto boundary = [&](size_t j) {
    if (token[j].kind != kUpper) return false;
    if (token[j - 1].kind == kLower) return true;
    return token[j - 1].kind == kUpper && j + 1 < n && token[j + 1].kind == kLower;
  };
  bool any = false;
  for (size_t j = 1; j < n && !any; ++j) any = boundary(j);
  // Without a boundary the only part would be the whole token, already reported above.
  if (!any) return;
  size_t start = 0;
  for (size_t j = 1; j <= n; ++j) {
    // The pass with j == n closes the last part, and testing j < n first keeps boundary from
    // reading past the token.
    if (j < n && !boundary(j)) continue;
    buf.clear();
    for (size_t k = start; k < j; ++k) appendLower(buf, token[k].rune);
    emit(buf, ctx);
    start = j;
  }
}

}  // namespace

bool isCodeLetterOrDigit(char32_t r) {
  CharClass c = classify(r);
  return c != kOther && c != kUnderscore;
}

bool isIdentifierChar(char32_t r) { return classify(r) != kOther; }

namespace detail {

void walkCodeWords(std::string_view text, codeWordScratch& scratch,
                   void (*emit)(std::string_view, void*), void* ctx) {
  std::vector<codeRune>& token = scratch.token;
  std::string& buf = scratch.word;
  token.clear();
  while (!text.empty()) {
    char32_t r;
    auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) {
      r = c;
      text.remove_prefix(1);
    } else {
      base::DecodedRune d = base::decodeRune(text);
      r = d.rune;
      text.remove_prefix(static_cast<size_t>(d.width));
    }
    CharClass cls = classify(r);
    if (cls == kOther || cls == kUnderscore) {
      if (!token.empty()) emitToken(token, buf, emit, ctx);
      token.clear();
      continue;
    }
    token.push_back({r, cls});
  }
  // A token that runs to the end of the text has no separator to trigger its report.
  if (!token.empty()) emitToken(token, buf, emit, ctx);
  token.clear();
}

void walkIdentifiers(std::string_view text, void (*emit)(std::string_view, void*), void* ctx) {
  size_t start = std::string_view::npos;
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    char32_t r;
    size_t width = 1;
    if (c < 0x80) {
      r = c;
    } else {
      base::DecodedRune d = base::decodeRune(text.substr(i));
      r = d.rune;
      width = static_cast<size_t>(d.width);
    }
    if (classify(r) != kOther) {
      if (start == std::string_view::npos) start = i;
    } else if (start != std::string_view::npos) {
      // The view points into text itself, not into a buffer that the next token overwrites.
      emit(text.substr(start, i - start), ctx);
      start = std::string_view::npos;
    }
    i += width;
  }
  if (start != std::string_view::npos) emit(text.substr(start), ctx);
}

}  // namespace detail

}  // namespace varnu::project
