// Parse throughput of the Go source parser over the Go standard library
// sources (golang-1.19-src), whole files and imports only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "project/search/go/go_parser.h"

namespace {

// Times two parse modes over the same set of texts through one shared loop, parseAll(). The first
// call to sources() walks the tree and loads each file into memory, and later calls return the
// same vector, so disk reads stay outside the timed loop. When nothing was loaded, the benchmark
// is skipped with a message instead of reporting a rate over zero bytes.
constexpr const char* kGoSources = "/usr/share/go-1.19/src";

// The non-testdata .go files of the Go sources, read once.
const std::vector<std::string>& sources() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> paths;
    std::error_code ec;
    // With the error_code overload a missing folder gives an end iterator instead of an exception,
    // so the list stays empty and parseAll() skips.
    for (auto it = std::filesystem::recursive_directory_iterator(kGoSources, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_directory() && it->path().filename() == "testdata") {
        // Cancels the descent into this one directory only; its siblings are still walked.
        it.disable_recursion_pending();
      } else if (it->is_regular_file() && it->path().extension() == ".go") {
        paths.push_back(it->path());
      }
    }
    // Directory order is unspecified, so sorting gives each run the same parse order.
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> texts;
    for (const auto& p : paths) {
      std::ifstream in(p, std::ios::binary);
      texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return texts;
  }();
  return files;
}

void parseAll(benchmark::State& state, varnu::project::GoParseMode mode) {
  const auto& files = sources();
  if (files.empty()) {
    state.SkipWithError("the Go sources are not installed");
    return;
  }
  size_t bytes = 0;
  for (const auto& f : files) bytes += f.size();
  size_t failed = 0;
  for (auto _ : state) {
    // Reset per pass, so the counter reports refusals in one pass, not their sum over iterations.
    failed = 0;
    for (const auto& f : files) {
      auto r = varnu::project::parseGoFile(f, mode);
      failed += !r;
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["refused"] = static_cast<double>(failed);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_GoParseStdlib(benchmark::State& state) {
  parseAll(state, varnu::project::GoParseMode::kWholeFile);
}
BENCHMARK(BM_GoParseStdlib)->Unit(benchmark::kMillisecond);

void BM_GoImportsStdlib(benchmark::State& state) {
  parseAll(state, varnu::project::GoParseMode::kImportsOnly);
}
BENCHMARK(BM_GoImportsStdlib)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
