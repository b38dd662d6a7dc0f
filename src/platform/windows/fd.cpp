/*
 * Closes a UniqueFd's descriptor on Windows through the handle behind it.
 */
#include "platform/fd.h"

#include "os/windows/handles.h"

namespace varnu::platform {

void UniqueFd::closeDescriptor(int fd) { CloseHandle(os::handleOf(fd)); }

}  // namespace varnu::platform
