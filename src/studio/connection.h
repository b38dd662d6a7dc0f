// The Studio connection: a server origin and a bearer token, and their checks.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_codec.h"

namespace varnu::studio {

// Where Studio lives and the token that opens it. Also the content of the
// settings file.
struct Connection {
  std::string Server;  // an origin: scheme "://" host[:port], nothing after it
  std::string Token;
  static const base::RecordCodec<Connection>& jsonCodec();
  bool operator==(const Connection&) const = default;
};

inline constexpr std::string_view kOriginError =
    "server must be an HTTPS origin or loopback HTTP origin";
inline constexpr std::string_view kTokenError = "provide a 43-character Studio token";

// An HTTPS origin with any host, or an HTTP origin whose host is exactly
// 127.0.0.1; no user information, path, query or fragment, scheme in lower case.
base::Status ValidateOrigin(std::string_view server);

// True for exactly 43 ASCII letters, digits, "_" and "-".
bool validToken(std::string_view token);

// ValidateOrigin of the server, then the token's form.
base::Status Validate(const Connection& conn);

}  // namespace varnu::studio
