// Secrets that must never be printed: the Studio token of this process.
//
// A server may echo the token in an error text ("token <TOKEN> is not
// valid"); every error line the entry prints passes through maskSecrets.
#pragma once

#include <string>
#include <string_view>

namespace varnu::cli {

// What a secret is replaced by when printed.
inline constexpr std::string_view kSecretMask = "[token]";

// Remembers `secret` (the token read or typed by this process) for masking.
void rememberSecret(std::string_view secret);

// `text` with every occurrence of a remembered secret replaced by kSecretMask.
std::string maskSecrets(std::string_view text);

}  // namespace varnu::cli
