// terminalText throughput on plain ASCII and on mixed UTF-8 text.
#include <benchmark/benchmark.h>

#include <string>

#include "base/terminal_text.h"

namespace {

constexpr size_t kTextSize = 1 << 20;

std::string repeatTo(const std::string& piece) {
  std::string s;
  while (s.size() < kTextSize) s += piece;
  return s;
}

void run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    std::string out = varnu::base::terminalText(text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_TerminalTextAscii(benchmark::State& state) {
  static const std::string text =
      repeatTo("    return compute(x, y) + offset;  // keep in step with the caller\n\t");
  run(state, text);
}
BENCHMARK(BM_TerminalTextAscii);

// Latin accents, CJK, emoji, a bidi-free mix with a few characters that must
// be replaced (carriage return, escape, no-break space, zero-width joiner).
void BM_TerminalTextMixedUtf8(benchmark::State& state) {
  static const std::string text = repeatTo(
      "Résumé: naïve café — 中文字符 😀👍 Ελληνικά кириллица \r\x1b[0m\xc2\xa0"
      "x\xe2\x80\x8dy ∑∫ ok\n");
  run(state, text);
}
BENCHMARK(BM_TerminalTextMixedUtf8);

}  // namespace
