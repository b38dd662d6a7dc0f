// The system's message box call behind showErrorDialog, which the Windows
// tests replace: they run where no one could close a box.
#pragma once

#include <windows.h>

namespace varnu::platform {

using MessageBoxCall = int(WINAPI*)(HWND owner, LPCWSTR text, LPCWSTR title, UINT style);

// Makes showErrorDialog call `call` in place of user32's MessageBoxW; returns
// the call it replaced.
MessageBoxCall replaceMessageBoxCall(MessageBoxCall call);

}  // namespace varnu::platform
