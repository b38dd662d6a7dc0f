// Project paths and texts: which paths may be touched at all, the selection
// syntax PATH or PATH:START-END, and the text rule every shared file meets.
//
//   auto sel = VARNU_TRY(parseSelection("src\\app.py:3-5"));  // src/app.py, 3, 5
//   if (!ApprovedPath(sel.path)) ...                           // refused names
//   if (!validContent(text)) ...                               // escapes, bidi controls
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnu::project {

// Line ranges hold at most this many lines.
inline constexpr int64_t kMaxSelectedLines = 160;
// Byte limits of the texts a selection may carry.
inline constexpr size_t kWholeFileLimit = 24576;
inline constexpr size_t kRangeContentLimit = 12288;
inline constexpr size_t kRangeFileLimit = 524288;
// At most this many files are selected for one request.
inline constexpr size_t kMaxSelectedFiles = 8;

// The parsed form of one selection argument; start and end are 0 for the whole file.
struct fileSelection {
  std::string path;
  int64_t start = 0;
  int64_t end = 0;
  bool operator==(const fileSelection&) const = default;
};

// False for paths that must never be read, written, searched or stored:
// anything that is not a plain relative path, names with backslashes, colons
// or control characters, secrets (.env*, keys, credentials), .git, stage files,
// editor backups, and the names Windows reserves for devices.
bool ApprovedPath(std::string_view path);

// The path part of a selection argument: backslashes become slashes, one
// leading "./" is dropped, and the text is cut at the first colon.
std::string SelectionPath(std::string_view argument);

// True when the two paths are equal after lower-casing both.
bool SamePath(std::string_view a, std::string_view b);

// The path lower-cased code point by code point (simple case mapping); the
// key under which project paths are compared.
std::string lowerPath(std::string_view path);

// PATH, or PATH:START-END with 1 <= START <= END and at most 160 lines. The
// path is neither trimmed nor approved here.
base::Result<fileSelection> parseSelection(std::string_view argument);

// True for the Unicode Bidi_Control code points (U+061C, U+200E, U+200F,
// U+202A..U+202E, U+2066..U+2069).
bool isBidiControl(char32_t rune);

// Valid UTF-8 without control characters other than tab, LF and CR and
// without bidirectional controls.
bool validContent(std::string_view text);

// The number of newlines, plus one when the text is not empty and does not
// end with a newline.
int64_t lineCount(std::string_view text);

}  // namespace varnu::project
