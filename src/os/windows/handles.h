// The program's descriptors on Windows: the value of a kernel handle (which
// Windows keeps within 32 bits, so that it survives a round trip through an
// int, sign-extended), with 0, 1 and 2 naming this process's standard input,
// output and error (real handles are multiples of 4 from 4 on). -1, which is
// also INVALID_HANDLE_VALUE, is no descriptor. For the Windows folders of os
// and platform only.
#pragma once

#include <windows.h>

namespace varnu::os {

inline HANDLE handleOf(int fd) {
  switch (fd) {
    case 0: return GetStdHandle(STD_INPUT_HANDLE);
    case 1: return GetStdHandle(STD_OUTPUT_HANDLE);
    case 2: return GetStdHandle(STD_ERROR_HANDLE);
    default: return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
  }
}

inline int descriptorOf(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

}  // namespace varnu::os
