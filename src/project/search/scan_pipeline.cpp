#include "project/search/scan_pipeline.h"

#include <algorithm>

#include "platform/fd_io.h"
#include "project/search/text.h"

namespace varnu::project {

namespace {

// Steps made ahead of the one running: enough to keep the helper busy across
// folders of filtered or non-regular entries, few enough that a walk looks
// little past the entry budget.
constexpr size_t kStepsAhead = 4096;

// Read files are closed in batches: most batches are a few runs of
// consecutive descriptors, each closed with one call. With the folders of
// the tickets in flight a scan holds at most a few hundred descriptors, well
// under the usual limit of 1,024.
constexpr size_t kCloseBatch = 64;

// Ready tickets that wake a sleeping helper.
constexpr size_t kWakeBatch = 8;

}  // namespace

scanPipeline::scanPipeline(const base::Context& ctx, const platform::RootDir& root,
                           const SplitVisit& visit, size_t helpers)
    : ctx_(ctx), root_(root), visit_(visit) {
  for (size_t i = 0; i < helpers; ++i) helpers_.emplace_back([this] { help(); });
}

scanPipeline::~scanPipeline() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  readyCv_.notify_all();
  for (std::jthread& t : helpers_) t.join();
  platform::closeAll(toClose_);
}

scanPipeline::Worker::Worker() : buffer(new char[kScanFileCap + 1]) {}

bool scanPipeline::more() {
  if (stopped_ || ctx_.done()) {
    stopped_ = true;
    return false;
  }
  if (files_ < kScanEntryLimit && bytesRead_ < kScanByteBudget) {
    ++files_;
    return true;
  }
  stopped_ = true;
  return false;
}

size_t scanPipeline::capNow() const {
  return static_cast<size_t>(std::min<uint64_t>(kScanFileCap, kScanByteBudget - bytesRead_));
}

base::Status scanPipeline::run(scanSteps& steps) {
  for (;;) {
    fill(steps);
    if (ahead_.empty()) return {};
    scanStep step = std::move(ahead_.front());
    ahead_.pop_front();
    if (step.counts && !more()) return {};
    if (step.error) return base::fail(std::move(*step.error));
    if (step.file) commitFile();
  }
}

void scanPipeline::fill(scanSteps& steps) {
  // Tickets are issued half a ring at a time, so the lock is taken once per
  // batch; a free slot is the caller's alone until it is issued.
  if (!ahead_.empty() && issued_ - committed_ >= kScanSlots / 2) return;
  size_t issued = issued_;
  while (!stepsEnded_ && ahead_.size() < kStepsAhead && issued < committed_ + kScanSlots) {
    scanStep step;
    if (!steps.next(step)) {
      stepsEnded_ = true;
      break;
    }
    if (step.file) {
      Slot& slot = slots_[issued % kScanSlots];
      slot.ticket = std::move(step.ticket);
      slot.state.store(SlotState::kReady, std::memory_order_relaxed);
      ++issued;
    }
    ahead_.push_back(std::move(step));
  }
  if (issued == issued_) return;
  bool wake;
  {
    std::lock_guard lock(mu_);
    issued_ = issued;
    // A helper that found nothing to do sleeps until a batch is worth a
    // wake-up: the caller's thread reads the odd ticket itself.
    wake = issued_ - claimed_ >= kWakeBatch;
  }
  if (wake) readyCv_.notify_one();
}

void scanPipeline::commitFile() {
  const size_t ticket = committed_;
  Slot& slot = slots_[ticket % kScanSlots];
  if (slot.state.load(std::memory_order_acquire) != SlotState::kDone) {
    std::unique_lock lock(mu_);
    if (claimed_ == ticket) {
      // Claims go in order, so nothing took this one yet: read it under the
      // cap that holds now.
      workNext(lock, capNow(), own_);
    }
    while (slot.state.load(std::memory_order_relaxed) != SlotState::kDone) {
      // A helper has it: read a later one meanwhile rather than wait.
      if (claimed_ < issued_) {
        workNext(lock, kScanFileCap, own_);
      } else {
        doneCv_.wait(lock);
      }
    }
  }

  const Outcome& o = slot.outcome;
  if (o.opened) {
    // Settle the outcome under the cap that holds in the file's turn: what a
    // read in its turn would have read, counted and found valid.
    const size_t cap = capNow();
    const bool fits = o.size <= cap;
    const bool readable = fits && o.readOk && o.got <= cap && o.valid;
    bytesRead_ += fits ? std::min(o.got, cap + 1) : 0;
    const std::string& path = slot.ticket.path;
    if (readable != o.valid) {
      visit_.look(ctx_, scannedFile{path, {}, false, false}, ticket % kScanSlots, own_.scratch);
    }
    if (!visit_.take(ctx_, path, ticket % kScanSlots)) stopped_ = true;
  }
  // Done, the slot is no thread's until the caller issues it again.
  slot.ticket = scanTicket{};
  slot.state.store(SlotState::kFree, std::memory_order_relaxed);
  ++committed_;
}

void scanPipeline::workNext(std::unique_lock<std::mutex>& lock, size_t cap, Worker& worker) {
  const size_t ticket = claimed_++;
  Slot& slot = slots_[ticket % kScanSlots];
  slot.state.store(SlotState::kBusy, std::memory_order_relaxed);
  lock.unlock();
  platform::UniqueFd file = work(ticket, cap, worker);
  lock.lock();
  slot.state.store(SlotState::kDone, std::memory_order_release);
  if (!file.valid()) return;
  toClose_.push_back(file.release());
  if (toClose_.size() < kCloseBatch) return;
  std::vector<int> batch;
  batch.swap(toClose_);
  lock.unlock();
  platform::closeAll(batch);
  lock.lock();
}

void scanPipeline::help() {
  Worker worker;
  std::unique_lock lock(mu_);
  for (;;) {
    // Woken for a batch (see fill), it works until none is left.
    readyCv_.wait(lock, [&] { return ending_ || claimed_ < issued_; });
    if (ending_) return;
    workNext(lock, kScanFileCap, worker);
    doneCv_.notify_one();
  }
}

// Opens, reads and looks at one file; returns it open, for closing in a
// batch. Only this thread touches the slot while it is busy.
platform::UniqueFd scanPipeline::work(size_t ticket, size_t cap, Worker& worker) {
  Slot& slot = slots_[ticket % kScanSlots];
  char* const buffer = worker.buffer.get();
  Outcome& o = slot.outcome;
  o = Outcome{};
  o.cap = cap;
  // The folder closes with the last of its files read.
  std::shared_ptr<const platform::UniqueFd> folder = std::move(slot.ticket.folder);
  const std::string& path = slot.ticket.path;
  const std::string_view leaf = std::string_view(path).substr(slot.ticket.leaf);
  // A FIFO, device or socket is never opened: opening a FIFO could block or
  // release a writer waiting on the other end. The folder's listing told
  // the type without following a link; without it the status query follows
  // no final link. The open refuses links anywhere and never waits on a name
  // swapped for a FIFO after the check, and the status of the open file
  // (from the same open, no further call) must still be a regular file's.
  if (!slot.ticket.knownRegular) {
    auto st = platform::statusAt(folder->get(), std::string(leaf));
    if (!st || st->type != platform::EntryType::kRegular) return {};
  }
  auto file = root_.openIn(folder->get(), leaf, platform::OpenMode::kReadPlain,
                           platform::RootDir::kNoSymlinks);
  folder.reset();
  if (!file) return {};
  if (file->status.type != platform::EntryType::kRegular) return std::move(file->fd);
  o.opened = true;
  const int64_t size = file->status.size;
  o.size = size >= 0 ? static_cast<uint64_t>(size) : UINT64_MAX;
  if (o.size <= cap) {
    size_t got = 0;
    bool ok = true;
    // A read of a regular file comes back short only at its end, so a read
    // that ends at or beyond the reported size needs no second call to see
    // the end; one that stops before it is continued.
    while (got < cap + 1) {
      auto n = platform::readSome(file->fd.get(), buffer + got, cap + 1 - got);
      if (!n) {
        ok = false;
        break;
      }
      if (*n == 0) break;
      got += *n;
      if (got >= o.size && got < cap + 1) break;
    }
    o.got = got;
    o.readOk = ok;
  }
  std::string_view text(buffer, o.got);
  if (o.readOk && o.got <= cap) {
    TextCheck check = checkText(text);
    o.valid = check.valid;
    o.folds = check.foldsToAscii;
  }
  visit_.look(ctx_, scannedFile{path, o.valid ? text : std::string_view(), o.valid, o.folds},
              ticket % kScanSlots, worker.scratch);
  return std::move(file->fd);
}

}  // namespace varnu::project
