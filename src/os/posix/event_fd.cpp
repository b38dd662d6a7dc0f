#include "os/event_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace varnu::os {

EventFd EventFd::create(bool signalled) {
  return EventFd(::eventfd(signalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK));
}

EventFd& EventFd::operator=(EventFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

EventFd::~EventFd() {
  if (fd_ >= 0) ::close(fd_);
}

void EventFd::signal() const {
  if (fd_ < 0) return;
  uint64_t one = 1;
  // Cannot fail short of an overflow of the counter, which one write per
  // cancellation never reaches.
  (void)!::write(fd_, &one, sizeof one);
}

}  // namespace varnu::os
