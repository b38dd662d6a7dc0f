// The reader of Studio's server-sent event streams and the queue-progress hook.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace varnu::wire {

inline constexpr size_t kMaxEventLine = 262144;
inline constexpr size_t kMaxEventData = 262144;

// Receives one line of queue progress; stored in the command context under
// queueProgressKey.
using QueueProgressHook = std::function<void(std::string_view line)>;
inline const base::ContextKey<QueueProgressHook> queueProgressKey{};

inline constexpr std::string_view kQueuedLine =
    "Queued on RunPod. Starting a worker can take a few minutes.";
inline constexpr std::string_view kRunningLine = "RunPod is generating.";

using EventDataCallback = std::function<base::Status(std::string_view data)>;
using FragmentCallback = std::function<void(std::string_view fragment)>;
using PhaseCallback = std::function<void(std::string_view phase)>;

// Splits the stream into the data texts of its events and hands each to
// `onData`, stopping with its error. The end of input is not an error.
base::Status ReadSSE(base::Reader& input, const EventDataCallback& onData);

// Reads one streamed answer: fragments go to `onFragment`, "queued" and
// "running" phases to `onPhase` (when given). Returns the final identifier.
base::Result<std::string> ReadTurnWithProgress(base::Reader& input,
                                               const FragmentCallback& onFragment,
                                               const PhaseCallback& onPhase);

// ReadTurnWithProgress with the phases turned into progress lines for the
// context's queue-progress hook (none without a hook).
base::Result<std::string> readTurn(const base::Context& ctx, base::Reader& input,
                                   const FragmentCallback& onFragment);

}  // namespace varnu::wire
