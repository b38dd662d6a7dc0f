// The engine under scanSources: it takes the scan's steps in order, counts
// them against the budgets, and reads the files they name, sharing the
// reading and the visit's look with a helper thread while taking every
// outcome in the steps' order.
//
// A file is read ahead of its turn only speculatively: under the full
// per-file cap, and before its entry is counted. When its turn comes the
// outcome is settled under the cap the byte budget leaves then, exactly as if
// it had been read at that moment, so the steps taken, the bytes counted and
// what the visit sees never depend on the threads.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/fd.h"
#include "platform/root_dir.h"
#include "project/search/scan_internal.h"

namespace varnu::project {

// One file to read.
struct scanTicket {
  std::string path;                                  // project-relative
  std::shared_ptr<const platform::UniqueFd> folder;  // the open folder holding it
  size_t leaf = 0;                                   // where its last element starts
  bool knownRegular = false;  // a listing said so; otherwise its status is asked first
};

// One step of a scan, in the scan's order.
struct scanStep {
  bool counts = true;  // asks for an entry of the budget first; a refusal ends the scan
  std::optional<base::Error> error;  // then ends the scan with this error
  bool file = false;                 // or reads and visits `ticket`
  scanTicket ticket;
};

// Where the steps come from; next() fills `step` (reset by the caller) and
// returns false at the end.
class scanSteps {
 public:
  virtual ~scanSteps() = default;
  virtual bool next(scanStep& step) = 0;
};

class scanPipeline {
 public:
  // `helpers` threads besides the caller's read and look; with none, every
  // file is read and looked at in its turn.
  scanPipeline(const base::Context& ctx, const platform::RootDir& root, const SplitVisit& visit,
               size_t helpers);
  ~scanPipeline();
  scanPipeline(const scanPipeline&) = delete;
  scanPipeline& operator=(const scanPipeline&) = delete;

  // Runs the steps until they end, a budget or the visit stops the scan, or
  // a step carries an error (returned).
  base::Status run(scanSteps& steps);
  // A budget, the scan context or the visit ended the scan early.
  bool stopped() const { return stopped_; }

 private:
  struct Outcome {
    bool opened = false;  // a regular file, open: the visit sees it
    uint64_t size = 0;    // as fstat said
    size_t cap = 0;       // the cap it was read under
    size_t got = 0;
    bool readOk = false;
    bool valid = false;  // read whole within `cap` as valid text
    bool folds = false;
  };
  // What each thread that reads and looks at files owns: the caller's
  // thread one, each helper its own.
  struct Worker {
    std::unique_ptr<char[]> buffer;  // a whole file under the per-file cap, and one byte
    searchScratch scratch;
    Worker();
  };
  enum class SlotState { kFree, kReady, kBusy, kDone };
  // A ticket and outcome belong to the thread that holds the slot: the
  // caller's while it is free, the claiming thread while it is busy, the
  // caller's again once `state` says done. The state changes under the lock,
  // except from done to free (the caller's alone); the caller reads it
  // without the lock to take a done slot.
  struct Slot {
    scanTicket ticket;
    Outcome outcome;
    std::atomic<SlotState> state{SlotState::kFree};
  };

  bool more();
  size_t capNow() const;
  void fill(scanSteps& steps);
  void commitFile();
  // Claims the next ready ticket (the lock held) and works on it unlocked.
  void workNext(std::unique_lock<std::mutex>& lock, size_t cap, Worker& worker);
  platform::UniqueFd work(size_t ticket, size_t cap, Worker& worker);
  void help();

  base::Context ctx_;
  const platform::RootDir& root_;
  const SplitVisit& visit_;
  std::deque<scanStep> ahead_;  // made, not yet run (the caller's thread only)
  bool stepsEnded_ = false;
  Worker own_;  // the caller's thread's
  size_t files_ = 0;
  uint64_t bytesRead_ = 0;
  bool stopped_ = false;

  std::mutex mu_;
  std::condition_variable readyCv_;  // a ticket was issued, or the scan ends
  std::condition_variable doneCv_;   // a ticket was worked on
  std::array<Slot, kScanSlots> slots_;
  size_t issued_ = 0;     // tickets made
  size_t claimed_ = 0;    // tickets taken up by a thread (in order)
  size_t committed_ = 0;  // tickets visited or dropped in their turn
  bool ending_ = false;
  std::vector<int> toClose_;  // read files, owned here until closed in a batch
  std::vector<std::jthread> helpers_;  // joined by the destructor before the rest goes
};

}  // namespace varnu::project
