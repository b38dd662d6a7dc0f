/*
 * Reads decision lines on its own thread and passes them through a one-item slot to the caller of
 * take(), with one mutex and condition variable guarding the slot and the closed flag. The next
 * line is read only after the last was taken. After an end, an error or the single line of kOne no
 * further item comes, so another take() would block.
 */
#include "cli/editor/decision_feed.h"

namespace varnu::cli {

// thread_ is declared last, so run() starts with the other members already built.
decisionFeed::decisionFeed(editorLineReader& lines, base::Context child, decisionLines count)
    : lines_(lines), child_(std::move(child)), count_(count), thread_([this] { run(); }) {}

decisionFeed::~decisionFeed() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
  child_.cancel();
  thread_.join();
}

void decisionFeed::run() {
  for (;;) {
    auto line = lines_.next(child_);
    if (!line || !*line) {
      // The end of input stops whatever the loop is running before the loop
      // hears of it.
      child_.cancel();
      item end;
      if (!line) end.error = line.error();
      (void)handOver(std::move(end));
      return;
    }
    auto decoded = decodeEditorDecision(**line);
    if (count_ == decisionLines::kOne) {
      if (!decoded) child_.cancel();
      (void)handOver({decoded ? std::optional(std::move(*decoded)) : std::nullopt, std::nullopt});
      return;
    }
    if (!handOver({decoded ? std::move(*decoded) : editorDecision{}, std::nullopt})) return;
  }
}

bool decisionFeed::handOver(item next) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !slot_ || closed_; });
  if (closed_) return false;
  slot_ = std::move(next);
  cv_.notify_all();
  cv_.wait(lock, [this] { return !slot_ || closed_; });
  return !closed_;
}

base::Result<std::optional<editorDecision>> decisionFeed::take() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return slot_.has_value(); });
  item next = std::move(*slot_);
  slot_.reset();
  cv_.notify_all();
  if (next.error) return base::fail(std::move(*next.error));
  return std::move(next.decision);
}

}  // namespace varnu::cli
