// Fuzzes the line-sequence matcher: the input is split into two texts at the
// first NUL byte and each into lines; the opcodes must rebuild the second text
// from the first, and matching blocks must be increasing and really match.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/sequence_matcher.h"
#include "fuzz_check.h"

namespace {

// Each newline stays with its line, so "a\nb" gives "a\n" and "b", and empty text gives no lines.
// The views point into the caller's buffer.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back(text.substr(0, len));
    text.remove_prefix(len);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnu::base;
  if (size == 0) return 0;
  const bool autojunk = data[0] & 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t split = input.find('\0');
  std::string_view first = input.substr(0, split);
  // Without a NUL, split + 1 would wrap to 0 and make the second text the whole input.
  std::string_view second = split == std::string_view::npos ? "" : input.substr(split + 1);
  const auto a = lines(first);
  const auto b = lines(second);

  SequenceMatcher m(a, b, autojunk);
  const std::vector<Match> blocks = m.matchingBlocks();
  FUZZ_CHECK(!blocks.empty());
  // The zero-length block at both ends is required even when nothing matches.
  FUZZ_CHECK(blocks.back() == (Match{a.size(), b.size(), 0}));
  size_t ai = 0, bi = 0;
  for (const Match& blk : blocks) {
    // Gaps between blocks are allowed, overlaps are not: after {0, 0, 2} the next must start at 2
    // or later in both texts.
    FUZZ_CHECK(blk.a >= ai && blk.b >= bi);
    for (size_t k = 0; k < blk.size; ++k) FUZZ_CHECK(a[blk.a + k] == b[blk.b + k]);
    ai = blk.a + blk.size;
    bi = blk.b + blk.size;
  }

  std::vector<std::string_view> rebuilt;
  size_t expectA = 0, expectB = 0;
  for (const Opcode& op : m.opcodes()) {
    // Opcodes must tile both texts, each starting where the last one ended.
    FUZZ_CHECK(op.i1 == expectA && op.j1 == expectB);
    FUZZ_CHECK(op.i1 <= op.i2 && op.j1 <= op.j2);
    if (op.tag == OpTag::kEqual) {
      FUZZ_CHECK(op.i2 - op.i1 == op.j2 - op.j1);
      for (size_t k = op.i1; k < op.i2; ++k) rebuilt.push_back(a[k]);
    } else {
      // An opcode with j1 == j2 adds nothing here.
      for (size_t k = op.j1; k < op.j2; ++k) rebuilt.push_back(b[k]);
    }
    expectA = op.i2;
    expectB = op.j2;
  }
  // Catches an omitted deletion at the end of a, which the rebuilt text alone would not show.
  FUZZ_CHECK(expectA == a.size() && expectB == b.size());
  FUZZ_CHECK(rebuilt == b);

  for (const auto& group : m.groupedOpcodes(3)) FUZZ_CHECK(!group.empty());
  return 0;
}
