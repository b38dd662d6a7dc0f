/*
 * Tells whether a descriptor is open or inheritable by querying the flags of its Windows handle.
 */
#include "unit/platform/descriptor_probe.h"

#include "os/windows/handles.h"

namespace varnu::testing {

bool descriptorOpen(int fd) {
  DWORD flags = 0;
  return GetHandleInformation(os::handleOf(fd), &flags) != 0;
}

bool inheritedByChildren(int fd) {
  DWORD flags = 0;
  // A failed query also yields false, so false alone doesn't prove the descriptor is open.
  return GetHandleInformation(os::handleOf(fd), &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

}  // namespace varnu::testing
