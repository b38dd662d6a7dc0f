// The error message box on POSIX systems: standard error, since no product
// built for them starts without a terminal.
#include "platform/error_dialog.h"

#include <string>

#include "base/writer.h"

namespace varnu::platform {

void showErrorDialog(std::string_view title, std::string_view text) {
  base::FdWriter err(2);
  (void)err.write(std::string(title) + ": " + std::string(text) + "\n");
}

}  // namespace varnu::platform
