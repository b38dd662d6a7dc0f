// What the tests of descriptor owners and of opens look at: whether a
// descriptor is still open, and whether a child process would inherit it.
#pragma once

#ifdef _WIN32
namespace varnu::testing {
// windows/descriptor_probe.cpp
bool descriptorOpen(int fd);
bool inheritedByChildren(int fd);
}  // namespace varnu::testing
#else
#include <fcntl.h>

namespace varnu::testing {
inline bool descriptorOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
inline bool inheritedByChildren(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0; }
}  // namespace varnu::testing
#endif
