#include "os/event_fd.h"

#include "os/windows/handles.h"

namespace varnu::os {

// A manual-reset event: it stays signalled, as the Linux counter stays
// readable. Waits on Windows take it in WaitForMultipleObjects.
EventFd EventFd::create(bool signalled) {
  HANDLE event = CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr);
  return EventFd(event == nullptr ? -1 : descriptorOf(event));
}

EventFd& EventFd::operator=(EventFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) CloseHandle(handleOf(fd_));
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

EventFd::~EventFd() {
  if (fd_ >= 0) CloseHandle(handleOf(fd_));
}

void EventFd::signal() const {
  if (fd_ >= 0) SetEvent(handleOf(fd_));
}

}  // namespace varnu::os
