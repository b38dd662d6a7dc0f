#include "project/search/term_filter.h"

#include <algorithm>

#include "project/search/text.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace varnu::project {

namespace {

constexpr std::array<unsigned char, 256> makeLower() {
  std::array<unsigned char, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    t[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  }
  return t;
}
constexpr std::array<unsigned char, 256> kAsciiLower = makeLower();

unsigned keyOf(char a, char b) {
  return (static_cast<unsigned>(static_cast<unsigned char>(a)) << 8) |
         static_cast<unsigned char>(b);
}

bool asciiUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool asciiLowerLetter(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool asciiAlnum(unsigned char c) {
  return asciiUpper(c) || asciiLowerLetter(c) || (c >= '0' && c <= '9');
}

// Whether a code word or an identifier may start, or end, at offset x: the
// token rules of forEachCodeWord seen from the bytes around x. A separator on
// either side, or a byte outside ASCII (the tokeniser decides those), allows
// it; between two ASCII letters or digits only an inner word boundary does.
bool mayBeEdge(std::string_view text, size_t x) {
  if (x == 0 || x >= text.size()) return true;
  const auto before = static_cast<unsigned char>(text[x - 1]);
  const auto at = static_cast<unsigned char>(text[x]);
  if (!asciiAlnum(before) || !asciiAlnum(at)) return true;
  if (!asciiUpper(at)) return false;
  if (asciiLowerLetter(before)) return true;
  if (!asciiUpper(before) || x + 1 >= text.size()) return false;
  const auto after = static_cast<unsigned char>(text[x + 1]);
  return asciiLowerLetter(after) || after >= 0x80;
}

bool haveAvx2() {
#if defined(__x86_64__)
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
#else
  return false;
#endif
}

}  // namespace

termFilter::termFilter(const std::vector<std::string>& terms, Vectors vectors)
    : terms_(terms) {
  size_t shortest = SIZE_MAX;
  for (size_t i = 0; i < terms_.size(); ++i) {
    unsigned key = keyOf(terms_[i][0], terms_[i][1]);
    bits_[key >> 6] |= uint64_t{1} << (key & 63);
    buckets_[key].push_back(static_cast<uint32_t>(i));
    shortest = std::min(shortest, terms_[i].size());
  }
  if (!terms_.empty() && vectors == Vectors::kBest && haveAvx2()) {
    // OR-ing 0x20 lower-cases letters and leaves digits alone; the text is
    // folded the same way, so every occurrence passes (other bytes may fold
    // into false candidates, which hit() drops).
    shuffled_ = true;
    width_ = std::min<size_t>(shortest, 3);
    for (size_t i = 0; i < terms_.size(); ++i) {
      const auto group = static_cast<uint8_t>(1u << (i % 8));
      for (size_t j = 0; j < width_; ++j) {
        const auto c = static_cast<uint8_t>(terms_[i][j] | 0x20);
        for (size_t lane : {size_t{0}, size_t{16}}) {
          low_[j][lane + (c & 15)] |= group;
          high_[j][lane + (c >> 4)] |= group;
        }
      }
    }
  }
#if defined(__SSE2__)
  if (!shuffled_ && vectors != Vectors::kNone && terms_.size() <= kMaxSimdTerms) {
    for (const std::string& term : terms_) {
      auto folded = [&](size_t k) { return _mm_set1_epi8(static_cast<char>(term[k] | 0x20)); };
      simdTerms_.push_back({folded(0), folded(1), folded(term.size() - 1), term.size() - 1});
      maxTermLength_ = std::max(maxTermLength_, term.size());
    }
  }
#endif
}

#if defined(__x86_64__)
// Positions [i, i + 32) whose first `width` bytes, folded, fit the tables of
// some group: bit k stands for position i + k.
__attribute__((target("avx2"))) static uint32_t shuffledCandidates(
    const unsigned char* t, size_t width, const uint8_t (&low)[3][32],
    const uint8_t (&high)[3][32]) {
  const __m256i fold = _mm256_set1_epi8(0x20);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i groups = _mm256_set1_epi8(-1);
  for (size_t j = 0; j < width; ++j) {
    __m256i v = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + j)), fold);
    __m256i lo = _mm256_and_si256(v, nibble);
    __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    __m256i lowTable = _mm256_load_si256(reinterpret_cast<const __m256i*>(low[j]));
    __m256i highTable = _mm256_load_si256(reinterpret_cast<const __m256i*>(high[j]));
    groups = _mm256_and_si256(groups, _mm256_and_si256(_mm256_shuffle_epi8(lowTable, lo),
                                                       _mm256_shuffle_epi8(highTable, hi)));
  }
  auto none = static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(groups, _mm256_setzero_si256())));
  return ~none;
}
#endif

size_t termFilter::findShuffled(std::string_view text, size_t from) const {
  size_t i = from;
#if defined(__x86_64__)
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  // Loads reach width - 1 bytes past the 32 positions; hit() reads two bytes.
  for (; i + 32 + std::max<size_t>(width_, 2) <= text.size(); i += 32) {
    for (uint32_t bits = shuffledCandidates(t + i, width_, low_, high_); bits; bits &= bits - 1) {
      size_t at = i + static_cast<size_t>(__builtin_ctz(bits));
      if (hit(text, at)) return at;
    }
  }
#endif
  for (; i + 1 < text.size(); ++i) {
    if (hit(text, i)) return i;
  }
  return std::string_view::npos;
}

size_t termFilter::find(std::string_view text, size_t from) const {
  if (terms_.empty()) return std::string_view::npos;
  if (shuffled_) return findShuffled(text, from);
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = from;
#if defined(__SSE2__)
  if (!simdTerms_.empty()) {
    // Compare 16 positions at once with each term's first two bytes and its
    // last byte, folded as above.
    const __m128i fold = _mm_set1_epi8(0x20);
    auto load = [&](size_t at) {
      return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at)), fold);
    };
    for (; i + maxTermLength_ + 16 <= n; i += 16) {
      __m128i a = load(i);
      __m128i b = load(i + 1);
      __m128i any = _mm_setzero_si128();
      for (const SimdTerm& p : simdTerms_) {
        __m128i c = load(i + p.lastOffset);
        any = _mm_or_si128(
            any, _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, p.first),
                                             _mm_cmpeq_epi8(b, p.second)),
                               _mm_cmpeq_epi8(c, p.last)));
      }
      for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(any)); bits; bits &= bits - 1) {
        size_t at = i + static_cast<size_t>(__builtin_ctz(bits));
        if (hit(text, at)) return at;
      }
    }
  }
#endif
  for (; i + 1 < n; ++i) {
    if (hit(text, i)) return i;
  }
  return std::string_view::npos;
}

void termFilter::markLines(std::string_view text, size_t first,
                           const std::vector<uint32_t>& starts,
                           std::vector<unsigned char>& marked) const {
  size_t line = 0;
  for (size_t at = first; at != std::string_view::npos;) {
    while (starts[line + 1] <= at) ++line;
    marked[line] = 1;
    at = find(text, starts[line + 1]);  // the rest of the line needs no look
  }
}

bool termFilter::hit(std::string_view text, size_t i) const {
  unsigned key = (kAsciiLower[static_cast<unsigned char>(text[i])] << 8) |
                 kAsciiLower[static_cast<unsigned char>(text[i + 1])];
  return ((bits_[key >> 6] >> (key & 63)) & 1) && matchAt(text, i, key);
}

bool termFilter::matchAt(std::string_view text, size_t i, unsigned key) const {
  if (!mayBeEdge(text, i)) return false;
  auto it = buckets_.find(key);
  for (uint32_t idx : it->second) {
    const std::string& term = terms_[idx];
    if (text.size() - i < term.size()) continue;
    bool same = true;
    for (size_t k = 2; k < term.size() && same; ++k) same = asciiLower(text[i + k]) == term[k];
    if (same && mayBeEdge(text, i + term.size())) return true;
  }
  return false;
}

}  // namespace varnu::project
