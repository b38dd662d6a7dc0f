#include "os/byte_search.h"

#include <string.h>

namespace varnu::os {

// glibc's memmem is the two-way algorithm: linear in the text and the part.
const char* findBytes(const char* text, size_t size, const char* part, size_t partSize) {
  return static_cast<const char*>(::memmem(text, size, part, partSize));
}

const char* findLastByte(const char* text, size_t size, char byte) {
  return static_cast<const char*>(::memrchr(text, byte, size));
}

}  // namespace varnu::os
