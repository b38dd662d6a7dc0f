// UTF-8 (the program's text) and UTF-16 (the Windows API's) converted at the
// system boundary, and the Windows API's error numbers in the program's
// terms. For the Windows folders of os and platform only.
#pragma once

#include <string>
#include <string_view>

namespace varnu::os {

// UTF-16 of UTF-8 text; invalid sequences become U+FFFD.
std::wstring toWide(std::string_view utf8);
// UTF-8 of UTF-16 text; unpaired surrogates become U+FFFD.
std::string toUtf8(std::wstring_view wide);

// A path for the Windows API: UTF-16 with every "/" made "\".
std::wstring widePath(std::string_view utf8);
// A path from the Windows API as the program writes them: UTF-8 with "/".
std::string programPath(std::wstring_view wide);

// The error number the program uses for a Windows error (GetLastError):
// the C library's number of the same meaning where there is one (so that
// errors read and sort as they do on other systems: ENOENT, EEXIST, EACCES,
// ...), else kWindowsErrorBase plus the Windows number, whose words
// systemErrorText takes from the system.
inline constexpr int kWindowsErrorBase = 0x20000000;
int errorNumberOf(unsigned long windowsError);
// errorNumberOf(GetLastError()).
int lastErrorNumber();

}  // namespace varnu::os
