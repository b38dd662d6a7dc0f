/*
 * Scans UTF-8 text for the local search: it folds case, checks content, finds needles, splits
 * lines and cuts snippets. Where SSE2 is compiled in, the scanning functions take 16-byte steps
 * and leave the tail to a scalar loop; elsewhere that loop does the whole scan, so both must give
 * the same answers. No state is kept between calls. The flag checkText sets tells a caller whether
 * findAsciiFolded may replace a search of the lowered text.
 */
#include "project/search/text.h"

#include <utf8proc.h>

#include <cstring>

#include "base/unicode.h"
#include "project/selection/paths.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnu::project {

namespace {

bool isControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

// Checks the bytes of text[i, end) one by one; returns false on the first
// refused code point. `i` ends at or after `end` (a sequence may cross it).
bool checkSlow(std::string_view text, size_t& i, size_t end, TextCheck& out) {
  while (i < end && i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
      ++i;
      continue;
    }
    // Decodes from the rest of the text rather than up to `end`, so a sequence that straddles the
    // block is seen whole. A three-byte character at byte 15 of a block leaves `i` two bytes into
    // the next one.
    base::DecodedRune d = base::decodeRune(text.substr(i));
    if (!d.valid || isControl(d.rune) || isBidiControl(d.rune)) return false;
    if (d.rune == 0x130 || d.rune == 0x212A) out.foldsToAscii = true;
    i += static_cast<size_t>(d.width);
  }
  return true;
}

// Folds only the text side, so the needle must already be lower case, and needle.size() bytes must
// be readable at `text`.
inline bool equalFolded(const char* text, std::string_view needle) {
  for (size_t k = 0; k < needle.size(); ++k) {
    if (asciiLower(text[k]) != needle[k]) return false;
  }
  return true;
}

// Setting bit 0x20 maps A-Z onto a-z. Neighbours stay outside the range ('[' becomes '{'), and so
// do bytes from 0x80 up.
inline bool isAsciiLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

}  // namespace

void lowerTextInto(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  while (!text.empty()) {
    auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) {
      out += asciiLower(static_cast<char>(c));
      text.remove_prefix(1);
      continue;
    }
    base::DecodedRune d = base::decodeRune(text);
    if (!d.valid) {
      out += text[0];
    } else {
      // The lower-case form can differ in length: U+212A takes three bytes and becomes the single
      // byte "k". Byte offsets in the result therefore do not fit the source text.
      base::appendUtf8(out, static_cast<char32_t>(
                                utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune))));
    }
    text.remove_prefix(static_cast<size_t>(d.width));
  }
}

std::string lowerText(std::string_view text) {
  std::string out;
  lowerTextInto(text, out);
  return out;
}

// A refusal returns at once with `valid` still false; foldsToAscii then covers only the part
// before it.
TextCheck checkText(std::string_view text) {
  TextCheck out;
  size_t i = 0;
  const size_t n = text.size();
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  // Bytes that need a closer look: controls other than tab, LF and CR, DEL,
  // and (through the signed compare) every byte from 0x80 up.
  auto odd = [&](__m128i v) {
    __m128i allowed = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)),
                                   _mm_cmpeq_epi8(v, cr));
    // andnot inverts its first operand, so `allowed` has to come first for tab, LF and CR to be
    // taken out.
    return _mm_or_si128(_mm_andnot_si128(allowed, _mm_cmplt_epi8(v, space)),
                        _mm_cmpeq_epi8(v, del));
  };
  while (i + 16 <= n) {
    if (i + 32 <= n) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + 16));
      if (_mm_movemask_epi8(_mm_or_si128(odd(a), odd(b))) == 0) {
        i += 32;
        continue;
      }
    }
    // When a 32-byte pair fails, its first half is tested alone, so only a 16-byte block that
    // holds an odd byte goes to the slow check.
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    if (_mm_movemask_epi8(odd(v)) == 0) {
      i += 16;
      continue;
    }
    if (!checkSlow(text, i, i + 16, out)) return out;
  }
#endif
  if (!checkSlow(text, i, n, out)) return out;
  out.valid = true;
  return out;
}

size_t findAsciiFolded(std::string_view text, std::string_view needle, size_t from) {
  const size_t m = needle.size();
  const size_t n = text.size();
  // `from > n` is tested first because n - from would wrap around otherwise.
  if (m == 0 || from > n || n - from < m) return std::string_view::npos;
  const char* t = text.data();
  const char first = needle[0];
  const char last = needle[m - 1];
  size_t i = from;
#if defined(__SSE2__)
  const __m128i f1 = _mm_set1_epi8(first);
  // Flipping bit 0x20 gives the other case of a letter only. For other bytes it would match a
  // different character, such as '{' for '['.
  const __m128i f2 = _mm_set1_epi8(isAsciiLetter(first) ? static_cast<char>(first ^ 0x20) : first);
  const __m128i l1 = _mm_set1_epi8(last);
  const __m128i l2 = _mm_set1_epi8(isAsciiLetter(last) ? static_cast<char>(last ^ 0x20) : last);
  // The second load reads 16 bytes from i + m - 1, and this bound keeps it inside the text. It
  // also means each of the 16 candidates fits whole. With m = 5 and n = 40, blocks start at 0 and
  // 16, and the scalar loop tries 32 to 35.
  while (i + m - 1 + 16 <= n) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + m - 1));
    __m128i ea = _mm_or_si128(_mm_cmpeq_epi8(a, f1), _mm_cmpeq_epi8(a, f2));
    __m128i eb = _mm_or_si128(_mm_cmpeq_epi8(b, l1), _mm_cmpeq_epi8(b, l2));
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(ea, eb)));
    while (bits) {
      // The lowest set bit is the earliest position, so the first confirmed candidate is the first
      // occurrence.
      unsigned j = static_cast<unsigned>(__builtin_ctz(bits));
      // Both end bytes have matched already, so only the middle is compared. The m <= 2 test also
      // keeps m - 2 from wrapping for a one-byte needle.
      if (m <= 2 || equalFolded(t + i + j + 1, needle.substr(1, m - 2))) return i + j;
      bits &= bits - 1;
    }
    i += 16;
  }
#endif
  for (; i + m <= n; ++i) {
    if (asciiLower(t[i]) == first && equalFolded(t + i, needle)) return i;
  }
  return std::string_view::npos;
}

size_t countNewlines(std::string_view text) {
  size_t count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n');
  for (; i + 16 <= text.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    count += static_cast<size_t>(
        __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)))));
  }
#endif
  for (; i < text.size(); ++i) count += text[i] == '\n';
  return count;
}

size_t codePointsBefore(std::string_view text, size_t offset) {
  std::string_view head = text.substr(0, offset);
  size_t count = 0;
  // Counts the bytes that are not continuation bytes, which equals the code points when `head` is
  // valid UTF-8.
  for (unsigned char c : head) count += (c & 0xC0) != 0x80;
  // Continuation bytes that do not follow a lead byte count on their own.
  if (!base::validUtf8(head)) return base::codePointCount(head);
  return count;
}

std::string centredSnippet(std::string_view line, size_t matchAt) {
  // Byte offsets of the code points, computed once.
  std::vector<size_t> offsets;
  offsets.reserve(line.size() + 1);
  for (size_t i = 0; i < line.size();) {
    offsets.push_back(i);
    i += static_cast<size_t>(base::decodeRune(line.substr(i)).width);
  }
  const size_t length = offsets.size();
  // Added after `length` is taken, so that offsets[end] is the end of the line when `end` equals
  // `length`.
  offsets.push_back(line.size());
  if (length <= kSnippetWidth) return std::string(line);
  // For 300 code points and a match at 100, the window is 65 to 245 with an ellipsis on both
  // sides. A match at 290 gives 255, pulled back to 120, so the window stays full and only the
  // left ellipsis appears.
  size_t start = matchAt > kSnippetLead ? matchAt - kSnippetLead : 0;
  start = std::min(start, length - kSnippetWidth);
  const size_t end = start + kSnippetWidth;
  std::string out;
  if (start > 0) out += "\u2026";
  out.append(line.substr(offsets[start], offsets[end] - offsets[start]));
  if (end < length) out += "\u2026";
  return out;
}

// "a\nb" gives 0, 2, 3 and "a\n" gives 0, 2; an empty text gives just 0, which means no lines.
// Offsets are stored in 32 bits, so the text must be shorter than 4 GiB.
void lineStarts(std::string_view text, std::vector<uint32_t>& starts) {
  starts.clear();
  starts.push_back(0);
  const char* t = text.data();
  const size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)));
    while (bits) {
      starts.push_back(static_cast<uint32_t>(i + static_cast<size_t>(__builtin_ctz(bits)) + 1));
      bits &= bits - 1;
    }
  }
#endif
  for (; i < n; ++i) {
    if (t[i] == '\n') starts.push_back(static_cast<uint32_t>(i + 1));
  }
  if (starts.back() != n) starts.push_back(static_cast<uint32_t>(n));
}

}  // namespace varnu::project
