// JSON record encoding and decoding of a Request with sizeable context: the
// body of an edit request with several selected files and some history.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/json_codec.h"
#include "wire/records.h"

namespace {

using varnu::wire::Message;
using varnu::wire::Request;
using varnu::wire::Source;

// Each round adds three lines of text, so 60 rounds give 180. Quotes, tabs and newlines, which
// JSON must escape, are mixed with angle brackets and non-ASCII letters. `seed` keeps the helper
// names of different files apart.
std::string sourceText(int lines, int seed) {
  std::string s;
  for (int i = 0; i < lines; ++i) {
    s += "def helper_" + std::to_string(seed) + "_" + std::to_string(i) +
         "(value, limit=10):\n    \"\"\"Return the value <clamped> & logged.\"\"\"\n"
         "\treturn min(value, limit)  # é 中\n";
  }
  return s;
}

Request sizeableRequest() {
  std::vector<Source> sources;
  for (int i = 0; i < 8; ++i) {
    // Odd entries carry 10 and 160, which lie within the 180 lines, and even ones carry zeros, so
    // both cases are measured.
    sources.push_back({"src/module_" + std::to_string(i) + ".py", sourceText(60, i),
                       i % 2 ? 10 : 0, i % 2 ? 160 : 0});
  }
  Request r;
  r.Prompt = "Rename the helper and update every caller; keep the behaviour.";
  r.Model = "quality";
  r.Mode = "edit-project";
  // Encoded once here, outside the timed loops; the request then carries the sources as finished
  // JSON.
  r.Context = varnu::base::encodeJson(sources);
  r.NewFiles = {"src/new_helper.py"};
  for (int i = 0; i < 6; ++i) {
    // Even rounds are the user's, so six messages make three exchanges.
    r.History.push_back({i % 2 ? "assistant" : "user", sourceText(8, 100 + i)});
  }
  r.RepositoryGuidance = {{"AGENTS.md", "Use tabs.\nKeep functions short.\n", 0, 0}};
  r.ReadOnlyReferences = {{"src/util.py", sourceText(30, 99), 0, 0}};
  return r;
}

// The request is built before the loop, so only encoding is timed. It doesn't change between
// rounds, so the last body's size holds for all of them.
void BM_EncodeRequest(benchmark::State& state) {
  const Request r = sizeableRequest();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string body = varnu::base::encodeJson(r);
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeRequest);

void BM_DecodeRequest(benchmark::State& state) {
  const std::string body = varnu::base::encodeJson(sizeableRequest());
  for (auto _ : state) {
    // A new Request each round keeps fields and storage of the previous decode out of the
    // measurement.
    Request r;
    auto st = varnu::base::decodeJson(body, r);
    if (!st) state.SkipWithError(st.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeRequest);

}  // namespace
