// The error message box on Windows: user32's MessageBoxW.
#include "platform/error_dialog.h"

#include "os/windows/text.h"
#include "platform/windows/message_box.h"

namespace varnu::platform {

namespace {

MessageBoxCall messageBox = &MessageBoxW;

}  // namespace

MessageBoxCall replaceMessageBoxCall(MessageBoxCall call) {
  MessageBoxCall former = messageBox;
  messageBox = call;
  return former;
}

void showErrorDialog(std::string_view title, std::string_view text) {
  // MB_OK | MB_ICONERROR: one button and the error icon; MB_OK is 0, so the
  // style is 16 whatever else the headers define.
  static_assert((MB_OK | MB_ICONERROR) == 16);
  messageBox(nullptr, os::toWide(text).c_str(), os::toWide(title).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace varnu::platform
