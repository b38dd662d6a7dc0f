/*
 * Copies an in-memory text out in pieces, and gathers a reader's pieces into one string.
 */
#include "base/io.h"

#include <algorithm>
#include <cstring>

namespace varnu::base {

Result<size_t> StringReader::read(char* buf, size_t size) {
  size_t n = std::min(size, text_.size() - pos_);
  std::memcpy(buf, text_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<std::string> readAll(Reader& r, size_t limit) {
  std::string out;
  char buf[16384];
  while (out.size() < limit) {
    // Capping each request keeps bytes past the limit unread in `r`.
    size_t want = std::min(sizeof buf, limit - out.size());
    size_t n = VARNU_TRY(r.read(buf, want));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace varnu::base
