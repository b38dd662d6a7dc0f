// The reader task of an editor review: it reads decision lines on its own
// task and hands each one over to the review loop, waiting until the loop
// takes it, so that the loop can run a test or a revision meanwhile. A test
// preview reads a single line the same way while its test runs.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "cli/editor/editor_io.h"
#include "cli/editor/editor_records.h"

namespace varnu::cli {

// How many lines a feed reads: every line until input ends, or exactly one,
// where a line that does not decode also cancels the work in progress.
enum class decisionLines { kUntilEnd, kOne };

class decisionFeed {
 public:
  // `child` is cancelled when input ends, which stops the loop's work in
  // progress; the feed cancels it too when it is destroyed.
  decisionFeed(editorLineReader& lines, base::Context child,
               decisionLines count = decisionLines::kUntilEnd);
  ~decisionFeed();
  decisionFeed(const decisionFeed&) = delete;
  decisionFeed& operator=(const decisionFeed&) = delete;

  // The next decision (a line that does not decode gives an empty one);
  // nothing once input ended normally; the read error otherwise.
  base::Result<std::optional<editorDecision>> take();

 private:
  struct item {
    std::optional<editorDecision> decision;
    std::optional<base::Error> error;
  };
  void run();
  // Hands `next` over and waits until it is taken; false once the feed closed.
  bool handOver(item next);

  editorLineReader& lines_;
  base::Context child_;
  decisionLines count_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<item> slot_;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace varnu::cli
