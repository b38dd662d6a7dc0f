#include "wire/event_stream.h"

#include <algorithm>
#include <cstring>

#include "base/json_codec.h"
#include "wire/records.h"

namespace varnu::wire {

namespace {

// Splits input into lines ending at "\n" (a "\r" before it is dropped) with a
// buffer that starts at 4,096 bytes and never holds more than one maximal line.
class LineScanner {
 public:
  explicit LineScanner(base::Reader& input) : input_(input) { buf_.resize(4096); }

  // Next line in `line`; false at the end of input.
  base::Result<bool> next(std::string_view& line) {
    for (;;) {
      if (start_ + scanned_ < end_) {
        const char* begin = buf_.data() + start_;
        // Only the bytes read since the last look can hold the "\n": with
        // small reads, rescanning the partial line would cost its length squared.
        const void* nl = std::memchr(begin + scanned_, '\n', end_ - start_ - scanned_);
        scanned_ = end_ - start_;
        if (nl) {
          size_t len = static_cast<const char*>(nl) - begin;
          if (len > kMaxEventLine) return tooLong();
          start_ += len + 1;
          scanned_ = 0;
          line = std::string_view(begin, len);
          if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
          return true;
        }
      }
      if (eof_) {
        if (start_ == end_) return false;
        // A final line without "\n".
        line = std::string_view(buf_.data() + start_, end_ - start_);
        start_ = end_;
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
      }
      if (end_ - start_ > kMaxEventLine) return tooLong();
      // Make room: move the partial line to the front, grow up to the limit.
      if (start_ > 0) {
        std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
      }
      if (end_ == buf_.size()) {
        buf_.resize(std::min(buf_.size() * 2, kMaxEventLine + 1));
      }
      size_t n = VARNU_TRY(input_.read(buf_.data() + end_, buf_.size() - end_));
      if (n == 0) eof_ = true;
      end_ += n;
    }
  }

 private:
  static base::Unexpected tooLong() {
    return base::fail("event stream line too long", base::ErrorKind::kLineTooLong);
  }

  base::Reader& input_;
  std::string buf_;
  size_t start_ = 0;
  size_t end_ = 0;
  size_t scanned_ = 0;  // bytes after start_ known to hold no "\n"
  bool eof_ = false;
};

}  // namespace

base::Status ReadSSE(base::Reader& input, const EventDataCallback& onData) {
  LineScanner scanner(input);
  std::string data;
  bool gathered = false;
  std::string_view line;
  for (;;) {
    bool more = VARNU_TRY(scanner.next(line));
    if (!more) return {};  // an unterminated event is dropped
    if (line.empty()) {
      if (gathered) {
        data.pop_back();  // the last "\n"
        base::Status st = onData(data);
        data.clear();
        gathered = false;
        if (!st) return st;
      }
      continue;
    }
    if (line.size() >= 5 && line.substr(0, 5) == "data:") {
      std::string_view value = line.substr(5);
      if (value.size() + data.size() > kMaxEventData) {
        return base::fail("event exceeded size limit");
      }
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      data.append(value);
      data += '\n';
      gathered = true;
    }
    // Comments, event, id and retry fields are ignored.
  }
}

base::Result<std::string> ReadTurnWithProgress(base::Reader& input,
                                               const FragmentCallback& onFragment,
                                               const PhaseCallback& onPhase) {
  bool finished = false;
  std::string id;
  // A private error value marks the normal stop at "done".
  const base::Error stop("done");
  base::Status st = ReadSSE(input, [&](std::string_view data) -> base::Status {
    Event event;
    VARNU_CHECK(base::decodeJson(data, event));
    if (!event.Error.empty()) return base::fail(event.Error);
    if (!event.Delta.empty()) onFragment(event.Delta);
    if (onPhase && (event.Phase == "queued" || event.Phase == "running")) {
      onPhase(event.Phase);
    }
    if (event.Done) {
      finished = true;
      id = event.ID;
      return base::fail(stop);
    }
    return {};
  });
  if (finished) return id;
  if (!st) return base::fail(st.error());
  return base::fail("response ended before completion");
}

base::Result<std::string> readTurn(const base::Context& ctx, base::Reader& input,
                                   const FragmentCallback& onFragment) {
  const QueueProgressHook* hook = ctx.value(queueProgressKey);
  if (!hook || !*hook) return ReadTurnWithProgress(input, onFragment, nullptr);
  return ReadTurnWithProgress(input, onFragment, [hook](std::string_view phase) {
    (*hook)(phase == "queued" ? kQueuedLine : kRunningLine);
  });
}

}  // namespace varnu::wire
