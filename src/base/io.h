// Byte readers: the pull interface that stream parsers read from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnu::base {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to `size` bytes into `buf`. Returns the count read, 0 only at the
  // end of input (never for size > 0 otherwise), or an error.
  virtual Result<size_t> read(char* buf, size_t size) = 0;
};

// Reads from an in-memory text.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string text) : text_(std::move(text)) {}
  Result<size_t> read(char* buf, size_t size) override;

 private:
  std::string text_;
  size_t pos_ = 0;
};

// Reads the whole input of `r` (up to `limit` bytes; the rest is not read).
Result<std::string> readAll(Reader& r, size_t limit = static_cast<size_t>(-1));

}  // namespace varnu::base
