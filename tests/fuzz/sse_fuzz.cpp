// Fuzzes the event-stream reader and the turn reader.
//
// Input: byte 0 picks how the stream is cut into reads, byte 1 holds switches,
// the rest is the stream. With switch 1 every 0xFF byte of the stream stands
// for 32,768 "a" bytes, so small inputs reach the line and event size limits.
// Each run is checked against a plain reference reader over the whole text,
// so the result must not depend on how the input arrives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/json_codec.h"
#include "fuzz_check.h"
#include "wire/event_stream.h"
#include "wire/records.h"

namespace {

using varnu::base::Result;
using varnu::base::Status;
using varnu::wire::kMaxEventData;
using varnu::wire::kMaxEventLine;

constexpr std::string_view kInjectedError = "fuzz read failure";
constexpr std::string_view kCallbackError = "fuzz callback stop";
constexpr size_t kExpansion = 32768;
constexpr size_t kMaxBody = 600000;  // room for two events over the limit

// Hands out the text in reads of varying small sizes, then either the end of
// input or an error.
class ChunkReader : public varnu::base::Reader {
 public:
  ChunkReader(std::string_view text, uint8_t pattern, bool failAtEnd)
      : text_(text), pattern_(pattern), failAtEnd_(failAtEnd) {}

  Result<size_t> read(char* buf, size_t size) override {
    if (pos_ == text_.size()) {
      if (failAtEnd_) return varnu::base::fail(std::string(kInjectedError));
      return size_t{0};
    }
    size_t chunk = 1 + pattern_ % 17;
    if (pattern_ >= 128) chunk += (reads_ * 7) % 11;  // uneven sizes
    if (pattern_ == 255) chunk = text_.size();          // all at once
    ++reads_;
    size_t n = std::min({size, chunk, text_.size() - pos_});
    std::copy_n(text_.data() + pos_, n, buf);
    pos_ += n;
    return n;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  size_t reads_ = 0;
  uint8_t pattern_;
  bool failAtEnd_;
};

struct SseOutcome {
  std::vector<std::string> events;
  bool ok = true;
  std::string error;
};

// The event-stream rules written as plainly as possible over the whole text.
// The callback stops the read at event number `stopAt` (0: never).
SseOutcome referenceSSE(std::string_view body, bool failAtEnd, size_t stopAt) {
  SseOutcome out;
  auto failWith = [&](std::string_view message) {
    out.ok = false;
    out.error = std::string(message);
    return out;
  };
  std::string data;
  bool gathered = false;
  size_t pos = 0;
  for (;;) {
    std::string_view line;
    size_t nl = body.find('\n', pos);
    if (nl != std::string_view::npos) {
      line = body.substr(pos, nl - pos);
      pos = nl + 1;
    } else {
      std::string_view rest = body.substr(pos);
      if (rest.size() > kMaxEventLine) return failWith("event stream line too long");
      if (failAtEnd) return failWith(kInjectedError);
      if (rest.empty()) return out;
      line = rest;
      pos = body.size();
    }
    if (line.size() > kMaxEventLine) return failWith("event stream line too long");
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      if (gathered) {
        data.pop_back();
        out.events.push_back(data);
        data.clear();
        gathered = false;
        if (out.events.size() == stopAt) return failWith(kCallbackError);
      }
      continue;
    }
    if (line.substr(0, 5) == "data:") {
      std::string_view value = line.substr(5);
      if (value.size() + data.size() > kMaxEventData) {
        return failWith("event exceeded size limit");
      }
      if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
      data.append(value);
      data += '\n';
      gathered = true;
    }
  }
}

struct TurnOutcome {
  std::vector<std::string> fragments;
  std::vector<std::string> phases;
  bool ok = true;
  std::string result;  // the identifier, or the error text
};

// The turn rules over the reference events.
TurnOutcome referenceTurn(std::string_view body, bool failAtEnd) {
  SseOutcome sse = referenceSSE(body, failAtEnd, 0);
  TurnOutcome out;
  for (const std::string& data : sse.events) {
    varnu::wire::Event event;
    if (Status st = varnu::base::decodeJson(data, event); !st) {
      out.ok = false;
      out.result = st.error().message();
      return out;
    }
    if (!event.Error.empty()) {
      out.ok = false;
      out.result = event.Error;
      return out;
    }
    if (!event.Delta.empty()) out.fragments.push_back(event.Delta);
    if (event.Phase == "queued" || event.Phase == "running") out.phases.push_back(event.Phase);
    if (event.Done) {
      out.result = event.ID;
      return out;
    }
  }
  out.ok = false;
  out.result = sse.ok ? "response ended before completion" : sse.error;
  return out;
}

std::string expand(std::string_view raw, bool enabled) {
  if (!enabled) return std::string(raw);
  std::string body;
  for (char c : raw) {
    if (static_cast<unsigned char>(c) == 0xFF && body.size() + kExpansion <= kMaxBody) {
      body.append(kExpansion, 'a');
    } else {
      body += c;
    }
  }
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  const uint8_t pattern = bytes[0];
  const uint8_t switches = bytes[1];
  const bool failAtEnd = switches & 2;
  const size_t stopAt = (switches >> 4) & 7;
  const std::string body =
      expand(std::string_view(reinterpret_cast<const char*>(bytes) + 2, size - 2), switches & 1);

  // ReadSSE, with a callback that may stop the read.
  {
    SseOutcome want = referenceSSE(body, failAtEnd, stopAt);
    SseOutcome got;
    ChunkReader reader(body, pattern, failAtEnd);
    Status st = varnu::wire::ReadSSE(reader, [&](std::string_view data) -> Status {
      FUZZ_CHECK(data.size() <= kMaxEventData);
      got.events.emplace_back(data);
      if (got.events.size() == stopAt) return varnu::base::fail(std::string(kCallbackError));
      return {};
    });
    if (!st) {
      got.ok = false;
      got.error = st.error().message();
    }
    FUZZ_CHECK(got.events == want.events);
    FUZZ_CHECK(got.ok == want.ok);
    FUZZ_CHECK(got.error == want.error);
  }

  // ReadTurnWithProgress, with and without a phase callback.
  const TurnOutcome reference = referenceTurn(body, failAtEnd);
  for (bool withPhases : {true, false}) {
    TurnOutcome want = reference;
    if (!withPhases) want.phases.clear();
    TurnOutcome got;
    size_t delivered = 0;
    ChunkReader reader(body, pattern, failAtEnd);
    varnu::wire::PhaseCallback onPhase;
    if (withPhases) {
      onPhase = [&](std::string_view phase) { got.phases.emplace_back(phase); };
    }
    Result<std::string> id = varnu::wire::ReadTurnWithProgress(
        reader,
        [&](std::string_view fragment) {
          FUZZ_CHECK(!fragment.empty());
          FUZZ_CHECK(fragment.size() <= kMaxEventData);
          delivered += fragment.size();
          got.fragments.emplace_back(fragment);
        },
        onPhase);
    got.ok = id.has_value();
    got.result = id ? *id : id.error().message();
    // Decoded text is never longer than the stream that carried it.
    FUZZ_CHECK(delivered <= body.size());
    FUZZ_CHECK(got.fragments == want.fragments);
    FUZZ_CHECK(got.phases == want.phases);
    FUZZ_CHECK(got.ok == want.ok);
    FUZZ_CHECK(got.result == want.result);
  }
  return 0;
}
