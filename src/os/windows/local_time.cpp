#include "os/local_time.h"

namespace varnu::os {

std::tm localCalendarTime(std::time_t seconds) {
  std::tm local{};
  localtime_s(&local, &seconds);
  return local;
}

}  // namespace varnu::os
