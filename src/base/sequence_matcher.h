// SequenceMatcher: longest-matching-block comparison of two line sequences
// (Ratcliff/Obershelp style), with the results of Python's difflib.SequenceMatcher.
//
//   SequenceMatcher m(oldLines, newLines, /*autojunk=*/false);
//   for (const Opcode& op : m.opcodes())
//     if (op.tag != OpTag::kEqual) ... old [op.i1, op.i2) became new [op.j1, op.j2)
//
// Lines are compared as whole byte strings. They are interned to integer ids
// once, so the caller's views need to stay valid only during construction.
// There is no junk predicate; the only junk rule is the automatic one: when
// the second sequence has at least 200 lines, a line occurring there more than
// 1 + len/100 times is "popular" and never starts a match (it can still extend
// one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace varnu::base {

// a[a, a+size) equals b[b, b+size).
struct Match {
  size_t a = 0;
  size_t b = 0;
  size_t size = 0;
  bool operator==(const Match&) const = default;
};

enum class OpTag { kReplace, kDelete, kInsert, kEqual };

// "replace", "delete", "insert" or "equal".
std::string_view opTagName(OpTag tag);

// How to turn a[i1, i2) into b[j1, j2).
struct Opcode {
  OpTag tag = OpTag::kEqual;
  size_t i1 = 0, i2 = 0, j1 = 0, j2 = 0;
  bool operator==(const Opcode&) const = default;
};

class SequenceMatcher {
 public:
  SequenceMatcher(std::span<const std::string_view> a, std::span<const std::string_view> b,
                  bool autojunk = true);

  size_t sizeA() const { return a_.size(); }
  size_t sizeB() const { return b_.size(); }

  // The longest matching block in a[alo, ahi) and b[blo, bhi); among equally
  // long ones the one that starts earliest in a, then earliest in b. Size 0
  // (at alo, blo) when nothing matches.
  Match findLongestMatch(size_t alo, size_t ahi, size_t blo, size_t bhi);

  // Non-overlapping, increasing matching blocks with adjacent blocks merged,
  // ended by the sentinel {sizeA(), sizeB(), 0}.
  const std::vector<Match>& matchingBlocks();

  // The edit script from the matching blocks; empty when both sequences are.
  std::vector<Opcode> opcodes();

  // The opcodes cut into hunks with up to `context` equal lines around each
  // change; equal stretches longer than twice the context split hunks. No hunk
  // when nothing changed.
  std::vector<std::vector<Opcode>> groupedOpcodes(size_t context = 3);

 private:
  void buildIndex(std::span<const std::string_view> a, std::span<const std::string_view> b,
                  bool autojunk);

  std::vector<uint32_t> a_;  // line ids; lines only in a share one id absent from b
  std::vector<uint32_t> b_;
  // Positions in b of each id, in increasing order: positions_[offsets_[id],
  // offsets_[id + 1]). Popular ids and the "only in a" id have none.
  std::vector<uint32_t> offsets_;
  std::vector<uint32_t> positions_;

  // Run lengths of the previous row of findLongestMatch, indexed by j + 1.
  // An entry counts only when its row stamp is the previous row's, so the
  // table is never cleared between rows or calls.
  struct Run {
    uint32_t row = 0;
    uint32_t length = 0;
  };
  std::vector<Run> runs_;
  uint32_t row_ = 0;

  std::vector<Match> blocks_;
  bool haveBlocks_ = false;
};

}  // namespace varnu::base
