// Searches in bytes that the C libraries make fast where they can: hot loops
// of the text search and the proposal parser run them over whole files.
#pragma once

#include <cstddef>

namespace varnu::os {

// The first occurrence of the `partSize` bytes at `part` in the `size` bytes
// at `text`, or nullptr; linear in both sizes, also for hostile inputs.
// `partSize` is not 0.
const char* findBytes(const char* text, size_t size, const char* part, size_t partSize);

// The last `byte` among the `size` bytes at `text`, or nullptr.
const char* findLastByte(const char* text, size_t size, char byte);

}  // namespace varnu::os
