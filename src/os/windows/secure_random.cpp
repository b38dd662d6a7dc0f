/*
 * Fills the buffer from the system's preferred generator, in pieces because the call takes its
 * length as a 32-bit ULONG.
 */
#include "os/secure_random.h"

#include <windows.h>
#include <bcrypt.h>

#include <cerrno>

namespace varnu::os {

int fillSecureRandom(char* out, size_t size) {
  while (size > 0) {
    // 600 MiB takes three calls: 256, 256 and 88 MiB.
    const ULONG chunk = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out), chunk,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return EIO;
    }
    out += chunk;
    size -= chunk;
  }
  return 0;
}

}  // namespace varnu::os
