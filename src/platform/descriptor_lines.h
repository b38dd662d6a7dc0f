// Lines read from a descriptor under a command context, through a buffer of a
// fixed size: the console's answers and the editor protocol's input.
//
//   DescriptorLines lines(fd, 65536, 4096);
//   LinePiece piece = VARNU_TRY(lines.next(ctx));
//   if (piece.end == LinePiece::kLineFeed) ... piece.bytes ends with '\n'
#pragma once

#include <cstddef>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace varnu::platform {

struct LinePiece {
  enum End {
    kLineFeed,    // a whole line, its line feed last
    kFull,        // the buffer's size in bytes without a line feed
    kEndOfInput,  // what came before the end of input, possibly nothing
  };
  std::string bytes;
  End end = kLineFeed;
};

class DescriptorLines {
 public:
  // Holds at most `limit` bytes read but not yet returned; reads at most
  // `readSize` bytes at a time (what lies past a line stays buffered, so the
  // size decides how much typed-ahead input a clear() drops).
  DescriptorLines(int fd, size_t limit, size_t readSize)
      : fd_(fd), limit_(limit), readSize_(readSize) {}

  int fd() const { return fd_; }

  // The next piece of input. A line already buffered comes at once, even
  // when `ctx` is done; otherwise it waits for input under `ctx` and returns
  // its error when it ends first. The end of input answers this call only:
  // the next one reads again (a console's Ctrl-D ends one answer). A read
  // error is returned as it is.
  base::Result<LinePiece> next(const base::Context& ctx);

  // Drops what was read but not yet returned.
  void clear() { pending_.clear(); }

 private:
  int fd_;
  size_t limit_;
  size_t readSize_;
  std::string pending_;
};

}  // namespace varnu::platform
