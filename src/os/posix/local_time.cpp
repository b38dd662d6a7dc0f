/*
 * Converts with the C library's reentrant calls, which fill the caller's `tm` rather than shared
 * static storage.
 */
#include "os/local_time.h"

namespace varnu::os {

std::tm localCalendarTime(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

std::tm utcCalendarTime(std::time_t seconds) {
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return utc;
}

}  // namespace varnu::os
