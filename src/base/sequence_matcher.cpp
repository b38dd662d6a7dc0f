// SequenceMatcher: difflib's matching over interned line ids.
#include "base/sequence_matcher.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <memory>

namespace varnu::base {

namespace {

[[maybe_unused]] constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint64_t load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint64_t mix(uint64_t x, uint64_t y) {
  const unsigned __int128 r = static_cast<unsigned __int128>(x) * y;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

// A multiply-mix hash (after wyhash) that reads eight bytes at a time, with
// few length-dependent branches: lines are short and of every length, and
// hashing them is most of the cost of comparing unrelated texts.
uint64_t hashLine(std::string_view line) {
  constexpr uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull,
                     k2 = 0x8ebc6af09c88c6e3ull;
  const char* p = line.data();
  const size_t n = line.size();
  uint64_t x = 0, y = 0, h = k0;
  if (n <= 16) {
    if (n >= 4) {  // two overlapping pairs of 4-byte reads cover 4 to 16 bytes
      const size_t step = (n >> 3) << 2;
      x = load32(p) << 32 | load32(p + step);
      y = load32(p + n - 4) << 32 | load32(p + n - 4 - step);
    } else if (n > 0) {
      x = uint64_t(uint8_t(p[0])) << 16 | uint64_t(uint8_t(p[n / 2])) << 8 | uint8_t(p[n - 1]);
    }
  } else {
    size_t rest = n;
    if (rest > 48) {  // three independent lanes for long lines
      uint64_t h1 = h, h2 = h;
      do {
        h = mix(load64(p) ^ k1, load64(p + 8) ^ h);
        h1 = mix(load64(p + 16) ^ k2, load64(p + 24) ^ h1);
        h2 = mix(load64(p + 32) ^ k0, load64(p + 40) ^ h2);
        p += 48;
        rest -= 48;
      } while (rest > 48);
      h ^= h1 ^ h2;
    }
    for (; rest > 16; rest -= 16, p += 16) h = mix(load64(p) ^ k1, load64(p + 8) ^ h);
    x = load64(p + rest - 16);  // the last 16 bytes, overlapping what came before
    y = load64(p + rest - 8);
  }
  return mix(k1 ^ n, mix(x ^ k1, y ^ h));
}

// The lines of b, numbered by first occurrence, in an open-addressing table
// probed by hash.
class LineTable {
 public:
  explicit LineTable(std::span<const std::string_view> b)
      : b_(b),
        mask_(std::bit_ceil(std::max<size_t>(16, b.size() * 2)) - 1),
        slots_(std::make_unique<Slot[]>(mask_ + 1)) {  // zeroed: all slots empty
    first_.reserve(b.size());
  }

  // The id of `line`, or `absent` when b does not hold it.
  uint32_t find(std::string_view line, uint64_t hash, uint32_t absent) const {
    const Slot& slot = probe(line, hash);
    return slot.idPlusOne == 0 ? absent : slot.idPlusOne - 1;
  }

  // The id of b[pos], numbering it when it is the first occurrence.
  uint32_t add(uint32_t pos, uint64_t hash) {
    Slot& slot = probe(b_[pos], hash);
    if (slot.idPlusOne == 0) {
      first_.push_back(pos);
      slot = {static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(first_.size())};
    }
    return slot.idPlusOne - 1;
  }

  uint32_t count() const { return static_cast<uint32_t>(first_.size()); }

 private:
  struct Slot {
    uint32_t tag;        // high hash bits, to skip most string comparisons
    uint32_t idPlusOne;  // 0 for an empty slot
  };

  // The slot holding `line`, or the empty slot where it would go.
  Slot& probe(std::string_view line, uint64_t hash) const {
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.idPlusOne == 0 || (slot.tag == tag && b_[first_[slot.idPlusOne - 1]] == line))
        return slot;
    }
  }

  std::span<const std::string_view> b_;
  size_t mask_;
  std::unique_ptr<Slot[]> slots_;
  std::vector<uint32_t> first_;  // position in b of each id's first occurrence
};

}  // namespace

std::string_view opTagName(OpTag tag) {
  switch (tag) {
    case OpTag::kReplace: return "replace";
    case OpTag::kDelete: return "delete";
    case OpTag::kInsert: return "insert";
    case OpTag::kEqual: return "equal";
  }
  return "";
}

SequenceMatcher::SequenceMatcher(std::span<const std::string_view> a,
                                 std::span<const std::string_view> b, bool autojunk) {
  buildIndex(a, b, autojunk);
}

void SequenceMatcher::buildIndex(std::span<const std::string_view> a,
                                 std::span<const std::string_view> b, bool autojunk) {
  assert(a.size() < kNone && b.size() < kNone);
  const size_t count = b.size() + a.size();
  const std::unique_ptr<uint64_t[]> hashes = std::make_unique_for_overwrite<uint64_t[]>(count);
  for (size_t j = 0; j < b.size(); ++j) hashes[j] = hashLine(b[j]);
  for (size_t i = 0; i < a.size(); ++i) hashes[b.size() + i] = hashLine(a[i]);

  LineTable table(b);
  std::vector<uint32_t> counts;
  counts.reserve(b.size() + 1);
  b_.resize(b.size());
  for (size_t j = 0; j < b.size(); ++j) {
    const uint32_t id = table.add(static_cast<uint32_t>(j), hashes[j]);
    if (id == counts.size()) counts.push_back(0);
    ++counts[id];
    b_[j] = id;
  }
  const uint32_t onlyInA = table.count();
  a_.resize(a.size());
  const uint64_t* const aHashes = hashes.get() + b.size();
  for (size_t i = 0; i < a.size(); ++i) a_[i] = table.find(a[i], aHashes[i], onlyInA);

  // Popular lines are left out of the position index, as if b did not hold them.
  if (autojunk && b.size() >= 200) {
    const size_t limit = b.size() / 100 + 1;
    for (uint32_t& c : counts)
      if (c > limit) c = 0;
  }
  offsets_.assign(onlyInA + 2, 0);
  for (uint32_t id = 0; id < onlyInA; ++id) offsets_[id + 1] = offsets_[id] + counts[id];
  offsets_[onlyInA + 1] = offsets_[onlyInA];
  positions_.resize(offsets_[onlyInA]);
  std::vector<uint32_t> fill(offsets_.begin(), offsets_.end() - 2);
  for (size_t j = 0; j < b_.size(); ++j) {
    const uint32_t id = b_[j];
    if (counts[id] != 0) positions_[fill[id]++] = static_cast<uint32_t>(j);
  }
  runs_.assign(b_.size() + 1, Run{});
}

Match SequenceMatcher::findLongestMatch(size_t alo, size_t ahi, size_t blo, size_t bhi) {
  assert(alo <= ahi && ahi <= a_.size() && blo <= bhi && bhi <= b_.size());
  size_t besti = alo, bestj = blo, bestsize = 0;

  // Every row gets a fresh stamp, and one stamp is skipped per call so that a
  // call's first row never sees the previous call's last row.
  if (uint64_t{row_} + (ahi - alo) + 2 > std::numeric_limits<uint32_t>::max()) {
    std::fill(runs_.begin(), runs_.end(), Run{});
    row_ = 0;
  }
  ++row_;
  const uint32_t* const all = positions_.data();
  for (size_t i = alo; i < ahi; ++i) {
    const uint32_t previous = row_;
    const uint32_t current = ++row_;
    const uint32_t id = a_[i];
    const uint32_t* first = all + offsets_[id];
    const uint32_t* last = all + offsets_[id + 1];
    if (first == last) continue;
    if (*first < blo) first = std::lower_bound(first, last, static_cast<uint32_t>(blo));
    if (first != last && last[-1] >= bhi)
      last = std::lower_bound(first, last, static_cast<uint32_t>(bhi));
    // Walking b positions downwards lets one table hold both rows: the entry
    // for j - 1 is read before anything at or below j is written. The loop is
    // branch-free, as whether a run continues follows no predictable pattern.
    Run* const runs = runs_.data();
    uint32_t rowSize = 0, rowJ = 0;
    for (const uint32_t* p = last; p != first;) {
      const uint32_t j = *--p;
      const Run before = runs[j];  // the run ending at j - 1
      const uint32_t continues = -static_cast<uint32_t>(before.row == previous);
      const uint32_t k = (before.length & continues) + 1;
      runs[j + 1] = Run{current, k};
      const bool longer = k >= rowSize;  // ">=" keeps the smallest j among equal runs
      rowJ = longer ? j : rowJ;
      rowSize = longer ? k : rowSize;
    }
    if (rowSize > bestsize) {
      besti = i + 1 - rowSize;
      bestj = rowJ + 1 - rowSize;
      bestsize = rowSize;
    }
  }

  // Popular lines never start a match, but equal ones around it belong to it.
  while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
    --besti;
    --bestj;
    ++bestsize;
  }
  while (besti + bestsize < ahi && bestj + bestsize < bhi &&
         a_[besti + bestsize] == b_[bestj + bestsize])
    ++bestsize;
  return Match{besti, bestj, bestsize};
}

const std::vector<Match>& SequenceMatcher::matchingBlocks() {
  if (haveBlocks_) return blocks_;
  struct Range {
    size_t alo, ahi, blo, bhi;
  };
  std::vector<Match> found;
  std::vector<Range> queue{{0, a_.size(), 0, b_.size()}};
  while (!queue.empty()) {
    const Range r = queue.back();
    queue.pop_back();
    const Match m = findLongestMatch(r.alo, r.ahi, r.blo, r.bhi);
    if (m.size == 0) continue;
    found.push_back(m);
    if (r.alo < m.a && r.blo < m.b) queue.push_back({r.alo, m.a, r.blo, m.b});
    if (m.a + m.size < r.ahi && m.b + m.size < r.bhi)
      queue.push_back({m.a + m.size, r.ahi, m.b + m.size, r.bhi});
  }
  std::sort(found.begin(), found.end(),
            [](const Match& x, const Match& y) { return x.a < y.a; });

  blocks_.clear();
  Match run;
  for (const Match& m : found) {
    if (run.a + run.size == m.a && run.b + run.size == m.b) {
      run.size += m.size;
    } else {
      if (run.size != 0) blocks_.push_back(run);
      run = m;
    }
  }
  if (run.size != 0) blocks_.push_back(run);
  blocks_.push_back(Match{a_.size(), b_.size(), 0});
  haveBlocks_ = true;
  return blocks_;
}

std::vector<Opcode> SequenceMatcher::opcodes() {
  std::vector<Opcode> out;
  size_t i = 0, j = 0;
  for (const Match& m : matchingBlocks()) {
    if (i < m.a && j < m.b)
      out.push_back({OpTag::kReplace, i, m.a, j, m.b});
    else if (i < m.a)
      out.push_back({OpTag::kDelete, i, m.a, j, m.b});
    else if (j < m.b)
      out.push_back({OpTag::kInsert, i, m.a, j, m.b});
    i = m.a + m.size;
    j = m.b + m.size;
    if (m.size != 0) out.push_back({OpTag::kEqual, m.a, i, m.b, j});
  }
  return out;
}

std::vector<std::vector<Opcode>> SequenceMatcher::groupedOpcodes(size_t context) {
  const size_t n = context;
  std::vector<Opcode> codes = opcodes();
  if (codes.empty()) codes.push_back({OpTag::kEqual, 0, 1, 0, 1});
  // Trim a leading and a trailing equal stretch to the context.
  if (Opcode& c = codes.front(); c.tag == OpTag::kEqual) {
    c.i1 = std::max(c.i1, c.i2 >= n ? c.i2 - n : 0);
    c.j1 = std::max(c.j1, c.j2 >= n ? c.j2 - n : 0);
  }
  if (Opcode& c = codes.back(); c.tag == OpTag::kEqual) {
    c.i2 = std::min(c.i2, c.i1 + n);
    c.j2 = std::min(c.j2, c.j1 + n);
  }

  std::vector<std::vector<Opcode>> groups;
  std::vector<Opcode> group;
  for (Opcode c : codes) {
    if (c.tag == OpTag::kEqual && c.i2 - c.i1 > 2 * n) {
      group.push_back({OpTag::kEqual, c.i1, std::min(c.i2, c.i1 + n), c.j1,
                       std::min(c.j2, c.j1 + n)});
      groups.push_back(std::move(group));
      group.clear();
      c.i1 = std::max(c.i1, c.i2 - n);
      c.j1 = std::max(c.j1, c.j2 >= n ? c.j2 - n : 0);
    }
    group.push_back(c);
  }
  if (!group.empty() && !(group.size() == 1 && group.front().tag == OpTag::kEqual))
    groups.push_back(std::move(group));
  return groups;
}

}  // namespace varnu::base
