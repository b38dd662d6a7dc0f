// Secrets that must never be printed: the Studio tokens this process sent.
//
// A server may echo the token in an error text ("token <TOKEN> is not
// valid"). `request` remembers the token of every connection it sends, so
// whichever face built the connection (settings, login, an editor request),
// every text that may carry a server's words can pass through maskSecrets.
#pragma once

#include <string>
#include <string_view>

namespace varnu::studio {

// What a secret is replaced by when printed.
inline constexpr std::string_view kSecretMask = "[token]";

// Remembers `secret` for masking (an empty one, or one already known, adds
// nothing).
void rememberSecret(std::string_view secret);

// `text` with every occurrence of a remembered secret replaced by kSecretMask.
std::string maskSecrets(std::string_view text);

}  // namespace varnu::studio
