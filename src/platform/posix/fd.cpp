/*
 * Closes a UniqueFd's descriptor with close(2) and drops the result.
 */
#include "platform/fd.h"

#include <unistd.h>

namespace varnu::platform {

void UniqueFd::closeDescriptor(int fd) { ::close(fd); }

}  // namespace varnu::platform
