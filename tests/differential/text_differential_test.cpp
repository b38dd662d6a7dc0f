// quote and terminalText against Go: strconv.Quote and the sanitiser rule
// written over Go's unicode tables, on every code point and on random bytes.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/quote.h"
#include "base/terminal_text.h"
#include "base/unicode.h"
#include "differential/go_reference.h"

namespace varnu::differential {
namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;

// UTF-8 bytes of any value up to U+10FFFF, surrogates included (which makes
// them invalid UTF-8, as they should be tested).
std::string encodeAny(char32_t r) {
  std::string s;
  if (r < 0x80) {
    s += static_cast<char>(r);
  } else if (r < 0x800) {
    s += static_cast<char>(0xC0 | (r >> 6));
    s += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    s += static_cast<char>(0xE0 | (r >> 12));
    s += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (r >> 18));
    s += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (r & 0x3F));
  }
  return s;
}

std::vector<std::string> everyCodePoint() {
  std::vector<std::string> inputs;
  inputs.reserve(kMaxCodePoint + 1);
  for (char32_t r = 0; r <= kMaxCodePoint; ++r) inputs.push_back(encodeAny(r));
  return inputs;
}

std::vector<std::string> runBatch(const std::string& mode, const std::vector<std::string>& inputs) {
  std::string ref = goReference("text_ref");
  if (ref.empty()) return {};
  std::string request;
  for (const std::string& in : inputs) putRecord(request, in);
  std::string response = runReference(ref, {mode}, request);
  std::vector<std::string> outputs;
  RecordReader reader(response);
  std::string out;
  while (reader.record(out)) outputs.push_back(out);
  EXPECT_TRUE(reader.done()) << "truncated output from text_ref " << mode;
  EXPECT_EQ(outputs.size(), inputs.size());
  return outputs;
}

// Code points that Go 1.19 (Unicode 13) leaves unassigned but our tables
// (utf8proc, a later Unicode version) list as printable. Both sides are right
// for their Unicode version, so these are the only differences allowed.
const std::set<char32_t>& newerPrintable() {
  static const std::set<char32_t> set = [] {
    std::set<char32_t> s;
    std::vector<std::string> answers = runBatch("unassigned", everyCodePoint());
    for (char32_t r = 0; r < answers.size(); ++r) {
      if (answers[r] == "1" && base::isPrint(r)) s.insert(r);
    }
    return s;
  }();
  return set;
}

using Convert = std::string (*)(std::string_view);

void compareEveryCodePoint(const std::string& mode, Convert ours) {
  const std::set<char32_t>& newer = newerPrintable();
  std::vector<std::string> inputs = everyCodePoint();
  std::vector<std::string> theirs = runBatch(mode, inputs);
  ASSERT_EQ(theirs.size(), inputs.size());
  size_t mismatches = 0, versionDifferences = 0;
  for (char32_t r = 0; r <= kMaxCodePoint; ++r) {
    std::string mine = ours(inputs[r]);
    if (mine == theirs[r]) continue;
    if (newer.count(r)) {
      ++versionDifferences;
      // A newly assigned printable code point passes unchanged on our side.
      EXPECT_EQ(mine, mode == "quote" ? "\"" + inputs[r] + "\"" : inputs[r]);
      continue;
    }
    if (++mismatches <= 20) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(r) << ": ours "
                    << base::quote(mine) << ", Go " << base::quote(theirs[r]);
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // Unicode 14 and 15 together assigned a few thousand printable code points;
  // far more would mean the version check hides real differences.
  EXPECT_LE(versionDifferences, 6000u);
  std::printf("%s: %zu code points differ only by Unicode version\n", mode.c_str(),
              versionDifferences);
}

// Random byte strings built from pieces that matter for UTF-8 decoding.
std::vector<std::string> randomInputs(size_t count) {
  static const char* const kPieces[] = {
      "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xF0\x80\x80\x80",
      "\xF0\x8F\xBF\xBF",                          // overlong forms
      "\xED\xA0\x80", "\xED\xBF\xBF", "\xED\x9F\xBF",  // surrogates and the last before
      "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\xFE",
      "\xE2\x82", "\xF0\x9F\x98", "\xC3", "\x80", "\xBF",  // truncated, stray
      "\xEF\xBF\xBD", "\xE2\x80\xA8", "\xC2\xA0", "\xE2\x80\x8D", "\xCC\x81",
      "\r\n", "\x1B[31m", "\"", "\\", "\t", "\x7F"};
  std::mt19937 rng(20240611);
  auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
  std::vector<std::string> inputs;
  for (size_t i = 0; i < count; ++i) {
    std::string s;
    uint32_t atoms = pick(24);
    for (uint32_t a = 0; a < atoms; ++a) {
      switch (pick(6)) {
        case 0: s += static_cast<char>(pick(256)); break;
        case 1: s += static_cast<char>(0x20 + pick(0x5F)); break;
        case 2: s += encodeAny(0x80 + pick(0x10000 - 0x80)); break;
        case 3: s += encodeAny(0x10000 + pick(kMaxCodePoint + 1 - 0x10000)); break;
        default: s += kPieces[pick(std::size(kPieces))]; break;
      }
    }
    inputs.push_back(std::move(s));
  }
  // Leave out code points whose category depends on the Unicode version.
  const std::set<char32_t>& newer = newerPrintable();
  for (std::string& s : inputs) {
    std::string clean;
    std::string_view rest = s;
    while (!rest.empty()) {
      base::DecodedRune d = base::decodeRune(rest);
      if (d.valid && newer.count(d.rune)) {
        clean += 'x';
      } else {
        clean.append(rest.substr(0, d.width));
      }
      rest.remove_prefix(d.width);
    }
    s = std::move(clean);
  }
  return inputs;
}

void compareRandom(const std::string& mode, Convert ours) {
  std::vector<std::string> inputs = randomInputs(5000);
  std::vector<std::string> theirs = runBatch(mode, inputs);
  ASSERT_EQ(theirs.size(), inputs.size());
  size_t mismatches = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string mine = ours(inputs[i]);
    if (mine != theirs[i] && ++mismatches <= 20) {
      ADD_FAILURE() << "input " << base::quote(inputs[i]) << ": ours " << base::quote(mine)
                    << ", Go " << base::quote(theirs[i]);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

std::string quoteOf(std::string_view s) { return base::quote(s); }
std::string terminalTextOf(std::string_view s) { return base::terminalText(s); }

TEST(QuoteAgainstGo, EveryCodePointAlone) { compareEveryCodePoint("quote", quoteOf); }
TEST(QuoteAgainstGo, RandomByteStrings) { compareRandom("quote", quoteOf); }
TEST(TerminalTextAgainstGo, EveryCodePointAlone) {
  compareEveryCodePoint("terminal", terminalTextOf);
}
TEST(TerminalTextAgainstGo, RandomByteStrings) { compareRandom("terminal", terminalTextOf); }

}  // namespace
}  // namespace varnu::differential
