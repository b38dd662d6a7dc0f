// The local work of a workbench turn and of saved sessions at their limits:
// recording an exchange into a full transcript (trimming), reading the
// selections and encoding the request; saving and loading a session of a
// full history, full notes and eight selections; packing a full transcript
// into the summary batches of notes drafting.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/json_codec.h"
#include "cli/coding.h"
#include "cli/workbench/transcript.h"
#include "platform/atomic_save.h"
#include "platform/files.h"
#include "platform/root_dir.h"
#include "studio/session_store.h"
#include "studio/workbench_notes.h"
#include "wire/workbench_history.h"

namespace {

using namespace varnu;

// A temporary project of eight selectable files and a configuration folder,
// removed when the program ends.
struct benchProject {
  benchProject() {
    char pattern[] = "/tmp/varnu-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    std::string source;
    for (int line = 0; line < 150; ++line) source += "value_" + std::to_string(line) + " = 1\n";
    for (int i = 0; i < 8; ++i) {
      std::string name = "file" + std::to_string(i) + ".py";
      (void)platform::saveFileAtomically(dir + "/" + name, source);
      selections.push_back(name + ":1-150");
    }
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    root = std::make_unique<platform::RootDir>(*platform::RootDir::open(dir));
  }
  ~benchProject() {
    std::string command = "rm -rf '" + dir + "'";
    (void)::system(command.c_str());
  }
  std::string dir;
  std::vector<std::string> selections;
  std::unique_ptr<platform::RootDir> root;
};

benchProject& project() {
  static benchProject p;
  return p;
}

// Six exchanges that fill the 32 KiB history.
std::vector<wire::Message> fullHistory() {
  std::vector<wire::Message> history;
  for (int i = 0; i < 6; ++i) {
    wire::RecordExchange(history, "question " + std::to_string(i), std::string(5400, 'r'));
  }
  return history;
}

// One turn's local work over a full transcript: the previous exchange is
// recorded (its reply of `state.range(0)` bytes trimmed to fit), the eight
// selections read and the request encoded.
void BM_WorkbenchTurn(benchmark::State& state) {
  benchProject& p = project();
  const std::string reply(static_cast<size_t>(state.range(0)), 'a');
  cli::WorkbenchTranscript transcript;
  transcript.replaceMessages(fullHistory());
  (void)transcript.SetNotes(std::string(2048, 'n'));
  cli::codingSession session;
  session.root = p.root.get();
  session.workbench = &transcript;
  size_t bytes = 0;
  for (auto _ : state) {
    transcript.record("why does value_3 change?", reply);
    auto built = cli::turnRequest("ask", "and value_4?", p.selections, session, {});
    if (!built) {
      state.SkipWithError(built.error().message().c_str());
      return;
    }
    std::string body = base::encodeJson(built->request);
    bytes += body.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WorkbenchTurn)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Complexity();

// Saving and loading a session at its limits: six exchanges of 32 KiB,
// 2,048 bytes of notes and eight selections that are read again on load.
void BM_SessionSaveLoad(benchmark::State& state) {
  benchProject& p = project();
  auto store = studio::OpenSessionStore(*p.root, "http://127.0.0.1:1");
  if (!store) {
    state.SkipWithError(store.error().message().c_str());
    return;
  }
  const std::vector<wire::Message> history = fullHistory();
  const std::string notes(2048, 'n');
  for (auto _ : state) {
    auto saved = studio::Save(*store, "bench", history, p.selections, notes);
    auto loaded = studio::Load(*store, "bench");
    if (!saved || !loaded || loaded->Paths.size() != 8) {
      state.SkipWithError("save or load failed");
      return;
    }
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_SessionSaveLoad)->Unit(benchmark::kMillisecond);

// The local work of drafting notes: a full transcript (six exchanges, 32 KiB)
// packed greedily into summary batches of at most `state.range(0)` bytes.
void BM_SummaryBatches(benchmark::State& state) {
  const std::vector<wire::Message> history = fullHistory();
  size_t batches = 0;
  for (auto _ : state) {
    auto packed = studio::summaryBatches(history, state.range(0));
    if (!packed) {
      state.SkipWithError(packed.error().message().c_str());
      return;
    }
    batches = packed->size();
    benchmark::DoNotOptimize(packed);
  }
  state.counters["batches"] = static_cast<double>(batches);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire::historyBytes(history)));
}
BENCHMARK(BM_SummaryBatches)->Arg(6000)->Arg(16000);

}  // namespace
