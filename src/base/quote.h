// quote: a text in double quotes with backslash escapes, as the %q form of
// messages (the same output as Go's strconv.Quote).
#pragma once

#include <string>
#include <string_view>

namespace varnu::base {

// Escapes quote and backslash, \a \b \f \n \r \t \v, other control bytes and
// invalid UTF-8 bytes as \xHH, other non-printable code points as \uHHHH or
// \UHHHHHHHH. Printable code points pass unchanged.
std::string quote(std::string_view s);

}  // namespace varnu::base
