// Calendar time, in the user's time zone or UTC, for names and lines a person
// reads (saved sessions, checkpoints).
#pragma once

#include <ctime>

namespace varnu::os {

// `seconds` since 1970 in the local time zone; all zero fields when the
// system cannot convert it.
std::tm localCalendarTime(std::time_t seconds);
// The same in UTC.
std::tm utcCalendarTime(std::time_t seconds);

}  // namespace varnu::os
