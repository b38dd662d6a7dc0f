// EventFd: the owner of a kernel event descriptor, which becomes readable once
// signalled. Part of the dependency-free layer under base (base's context wakes
// its waiters through one), so it reports failure as an invalid descriptor
// rather than through base's errors.
#pragma once

#include <utility>

namespace varnu::os {

class EventFd {
 public:
  EventFd() = default;
  // A new non-blocking, close-on-exec event descriptor, readable from the
  // start when `signalled`. Invalid when the kernel refused one.
  static EventFd create(bool signalled);

  EventFd(EventFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  EventFd& operator=(EventFd&& other) noexcept;
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;
  ~EventFd();

  // Makes the descriptor readable (it stays so; nothing ever reads it).
  void signal() const;
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  explicit EventFd(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace varnu::os
