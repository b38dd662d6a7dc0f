// Standard base64 (RFC 4648, with "=" padding): signed release envelopes and
// the release signing key are written in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnu::base {

std::string base64Encode(std::string_view bytes);

// The bytes of `text`, or nothing when it is not canonical padded base64:
// a length that is not a multiple of four, a character outside the alphabet,
// misplaced padding, or unused bits that are not zero.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace varnu::base
