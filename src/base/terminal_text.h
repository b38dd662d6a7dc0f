// terminalText: the sanitiser every foreign text passes before it is printed.
#pragma once

#include <string>
#include <string_view>

namespace varnu::base {

// Newline and tab pass; printable code points (categories L, M, N, P, S and the
// ASCII space) pass; every other code point and every byte that is not valid
// UTF-8 becomes U+FFFD.
std::string terminalText(std::string_view s);

}  // namespace varnu::base
