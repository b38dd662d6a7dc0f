#include <termios.h>

#include "platform/console.h"
#include "platform/console_input.h"

namespace varnu::platform {

void discardConsoleInput(int fd) {
  // Only a terminal has pending input to drop; for a pipe or file this fails
  // harmlessly and nothing is lost.
  if (isConsole(fd)) ::tcflush(fd, TCIFLUSH);
}

}  // namespace varnu::platform
