// Event-stream reading throughput: a long answer of many small delta events,
// and a few large events near the size limit.
#include <benchmark/benchmark.h>

#include <string>

#include "base/io.h"
#include "base/json.h"
#include "wire/event_stream.h"

namespace {

using varnu::base::StringReader;

// An answer as Studio streams it: queue phases, then `count` deltas of a few
// words each (some with escapes and non-ASCII text), then done.
std::string smallDeltaStream(int count) {
  static const char* const kWords[] = {
      "the ", "function ", "returns ", "a ", "list\\n", "of ", "résumé ", "\\\"quoted\\\" ",
      "values ", "→ ", "indexed ", "by ", "name; ", "中文 ", "\\tindent ", "done. "};
  std::string s = "data: {\"phase\":\"queued\"}\n\ndata: {\"phase\":\"running\"}\n\n";
  for (int i = 0; i < count; ++i) {
    s += "data: {\"delta\":\"";
    s += kWords[i % 16];
    s += kWords[(i * 7) % 16];
    s += "\"}\n\n";
    if (i % 500 == 0) s += ": keep-alive\n\n";
  }
  s += "data: {\"done\":true,\"id\":\"turn-01HZX\"}\n\n";
  return s;
}

// `count` events each carrying a delta of `size` bytes of source code.
std::string largeEventStream(int count, size_t size) {
  std::string line = "    return compute(x, y) + offset;  // \\\"note\\\" \\u00e9\\n";
  std::string delta;
  while (delta.size() + line.size() < size) delta += line;
  std::string s;
  for (int i = 0; i < count; ++i) s += "data: {\"delta\":\"" + delta + "\"}\n\n";
  s += "data: {\"done\":true,\"id\":\"turn-02\"}\n\n";
  return s;
}

void runTurn(benchmark::State& state, const std::string& stream) {
  size_t fragments = 0;
  for (auto _ : state) {
    StringReader reader(stream);
    auto id = varnu::wire::ReadTurnWithProgress(
        reader, [&](std::string_view f) { fragments += f.size(); },
        [](std::string_view) {});
    if (!id) state.SkipWithError(id.error().message().c_str());
    benchmark::DoNotOptimize(id);
  }
  benchmark::DoNotOptimize(fragments);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_ReadTurnSmallDeltas(benchmark::State& state) {
  static const std::string stream = smallDeltaStream(20000);
  state.counters["stream_bytes"] = static_cast<double>(stream.size());
  runTurn(state, stream);
}
BENCHMARK(BM_ReadTurnSmallDeltas);

void BM_ReadTurnLargeEvents(benchmark::State& state) {
  static const std::string stream = largeEventStream(8, 200000);
  state.counters["stream_bytes"] = static_cast<double>(stream.size());
  runTurn(state, stream);
}
BENCHMARK(BM_ReadTurnLargeEvents);

// The event splitting alone, without decoding the event data.
void BM_ReadSSESmallDeltas(benchmark::State& state) {
  static const std::string stream = smallDeltaStream(20000);
  for (auto _ : state) {
    StringReader reader(stream);
    size_t events = 0;
    auto st = varnu::wire::ReadSSE(reader, [&](std::string_view) -> varnu::base::Status {
      ++events;
      return {};
    });
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ReadSSESmallDeltas);

}  // namespace
