// Reporting an error to a person who started a program without a console to
// read it on: the system's message box.
#pragma once

#include <string_view>

namespace varnu::platform {

// Shows `text` under `title` with the error icon, owned by no window, and
// returns once it is closed. Systems without such a box (the POSIX builds,
// which have no desktop product to show it) write "TITLE: TEXT" and a newline
// to standard error instead. Both texts are shown as given: the caller
// sanitises what came from outside.
void showErrorDialog(std::string_view title, std::string_view text);

}  // namespace varnu::platform
