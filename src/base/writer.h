// Byte writers: where commands and streaming helpers send their output.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace varnu::base {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status write(std::string_view bytes) = 0;
};

// Writes straight to a file descriptor (no buffering, so streamed text appears at once).
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Status write(std::string_view bytes) override;

 private:
  int fd_;
};

// Collects everything written (for tests and for building texts).
class StringWriter : public Writer {
 public:
  Status write(std::string_view bytes) override {
    text_.append(bytes);
    return {};
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Writes all of `bytes` to `fd`, retrying short writes and EINTR.
Status writeAll(int fd, std::string_view bytes);

}  // namespace varnu::base
