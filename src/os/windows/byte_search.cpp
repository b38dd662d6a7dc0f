#include "os/byte_search.h"

#include <algorithm>
#include <functional>

namespace varnu::os {

// The C library of Windows has neither memmem nor memrchr. Boyer-Moore with
// its good-suffix rule finds a first occurrence in linear time.
const char* findBytes(const char* text, size_t size, const char* part, size_t partSize) {
  const char* end = text + size;
  const char* at =
      std::search(text, end, std::boyer_moore_searcher(part, part + partSize));
  return at == end ? nullptr : at;
}

const char* findLastByte(const char* text, size_t size, char byte) {
  for (size_t i = size; i > 0; --i) {
    if (text[i - 1] == byte) return text + i - 1;
  }
  return nullptr;
}

}  // namespace varnu::os
