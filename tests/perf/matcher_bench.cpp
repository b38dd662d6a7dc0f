// Timings of the line matcher and of the review diff over the input files that
// matcher_vs_difflib.sh writes (VARNU_MATCHER_INPUTS names their folder), so
// the figures compare with difflib's over the same lines.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/sequence_matcher.h"
#include "project/proposal/diff.h"

namespace {

bool readInput(const std::string& name, std::string& text) {
  const char* dir = std::getenv("VARNU_MATCHER_INPUTS");
  if (dir == nullptr) return false;
  std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Lines without their LF, as the Python side reads them with splitlines().
std::vector<std::string_view> lines(const std::string& text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
    out.emplace_back(text.data() + start, lf - start);
    start = lf + 1;
  }
  if (start < text.size()) out.emplace_back(text.data() + start, text.size() - start);
  return out;
}

// The whole matcher run, from interning the lines to the opcodes.
void matchPair(benchmark::State& state, const char* oldName, const char* newName,
               bool autojunk) {
  std::string before, after;
  if (!readInput(oldName, before) || !readInput(newName, after)) {
    state.SkipWithError("set VARNU_MATCHER_INPUTS (run matcher_vs_difflib.sh)");
    return;
  }
  const std::vector<std::string_view> a = lines(before), b = lines(after);
  size_t opcodes = 0;
  for (auto _ : state) {
    varnu::base::SequenceMatcher m(a, b, autojunk);
    auto codes = m.opcodes();
    opcodes = codes.size();
    benchmark::DoNotOptimize(codes.data());
  }
  state.counters["opcodes"] = static_cast<double>(opcodes);
}

void diffFile(benchmark::State& state) {
  std::string before, after;
  if (!readInput("file24k_old.txt", before) || !readInput("file24k_new.txt", after)) {
    state.SkipWithError("set VARNU_MATCHER_INPUTS (run matcher_vs_difflib.sh)");
    return;
  }
  std::string diff;
  for (auto _ : state) {
    diff = varnu::project::Diff("src/file.py", before, after);
    benchmark::DoNotOptimize(diff.data());
  }
  state.counters["bytes"] = static_cast<double>(diff.size());
  // Kept for the script, which compares it with difflib's rendering.
  std::ofstream(std::string(std::getenv("VARNU_MATCHER_INPUTS")) + "/file24k_ours.diff",
                std::ios::binary)
      << diff;
}

BENCHMARK_CAPTURE(matchPair, scattered_nojunk, "scattered_old.txt", "scattered_new.txt", false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(matchPair, scattered_autojunk, "scattered_old.txt", "scattered_new.txt", true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(matchPair, different_nojunk, "different_old.txt", "different_new.txt", false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(matchPair, different_autojunk, "different_old.txt", "different_new.txt", true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(diffFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
