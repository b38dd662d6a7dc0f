// termFilter: finds the lines of a text that may hold any of a set of ASCII
// terms as a code word or identifier, ignoring ASCII case, so that ranking
// tokenises only those lines. An occurrence counts only where the bytes
// around it allow a word to start and end: "round" in "background" does not,
// in "roundTrip" it does.
//
//   termFilter f({"retry", "delay"});
//   size_t first = f.find(text, 0);                // npos: no term anywhere
//   f.markLines(text, first, starts, marked);      // marked[k] = 1: line k holds one
//
// Candidates come from a vector test of the first bytes of every term at once
// (nibble tables looked up with byte shuffles, 32 positions a step, where the
// processor has AVX2; otherwise, for up to 16 terms, each term's first two
// bytes and last byte, 16 positions a step, with SSE2); a bitset of each term's first two bytes and a comparison
// confirm them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnu::project {

class termFilter {
 public:
  // Which vector instructions find() may use: the best this processor has
  // (the program's choice), or SSE2 alone, or none, so that tests run every
  // path on any x86-64 machine. The occurrences found never depend on it.
  enum class Vectors { kBest, kSse2, kNone };

  // `terms`: lower-case ASCII, each at least two bytes long.
  explicit termFilter(const std::vector<std::string>& terms, Vectors vectors = Vectors::kBest);

  // The first offset at or after `from` where a term occurs with edges that
  // allow a word, or npos.
  size_t find(std::string_view text, size_t from) const;

  // Marks in `marked` (one flag per line) every line with an occurrence at
  // or after `first` (an occurrence found by find()).
  void markLines(std::string_view text, size_t first, const std::vector<uint32_t>& starts,
                 std::vector<unsigned char>& marked) const;

 private:
  bool hit(std::string_view text, size_t i) const;
  bool matchAt(std::string_view text, size_t i, unsigned key) const;
  size_t findShuffled(std::string_view text, size_t from) const;

  std::vector<std::string> terms_;
  std::array<uint64_t, 1024> bits_{};
  std::unordered_map<unsigned, std::vector<uint32_t>> buckets_;

  // For each of the first `width_` bytes of a term: which of eight groups of
  // terms allow a byte with this low (`low_`) or high (`high_`) nibble, both
  // 16-byte tables twice over for the two lanes of a 32-byte shuffle.
  bool shuffled_ = false;
  size_t width_ = 0;
  alignas(32) uint8_t low_[3][32] = {};
  alignas(32) uint8_t high_[3][32] = {};

#if defined(__SSE2__)
  static constexpr size_t kMaxSimdTerms = 16;
  struct SimdTerm {
    __m128i first, second, last;
    size_t lastOffset;
  };
  std::vector<SimdTerm> simdTerms_;
  size_t maxTermLength_ = 0;
#endif
};

}  // namespace varnu::project
