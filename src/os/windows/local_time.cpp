/*
 * Converts with the Windows C library's calls, which take the result first, unlike their POSIX
 * counterparts.
 */
#include "os/local_time.h"

namespace varnu::os {

std::tm localCalendarTime(std::time_t seconds) {
  std::tm local{};
  localtime_s(&local, &seconds);
  return local;
}

std::tm utcCalendarTime(std::time_t seconds) {
  std::tm utc{};
  gmtime_s(&utc, &seconds);
  return utc;
}

}  // namespace varnu::os
