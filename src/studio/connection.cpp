#include "studio/connection.h"

#include <optional>

namespace varnu::studio {

const base::RecordCodec<Connection>& Connection::jsonCodec() {
  static const auto codec = base::RecordCodec<Connection>("Connection")
                                .field("server", &Connection::Server)
                                .field("token", &Connection::Token);
  return codec;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// A host name character that a URL parser keeps as written. Percent escapes
// are refused: the decoded host would differ from the text.
bool hostChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  if (isAlnum(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// The host name of an authority "host[:port]" or "[v6]:port", or nothing when
// the authority is not one.
std::optional<std::string_view> hostName(std::string_view authority) {
  if (authority.empty()) return std::nullopt;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    std::string_view literal = authority.substr(1, close - 1);
    for (char c : literal) {
      if (!(isAlnum(c) || c == ':' || c == '.')) return std::nullopt;
    }
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !allDigits(rest.substr(1)))) {
      return std::nullopt;
    }
    return authority.substr(0, close + 1);
  }
  std::string_view host = authority;
  if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    if (!allDigits(authority.substr(colon + 1))) return std::nullopt;
    host = authority.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    if (!hostChar(c)) return std::nullopt;
  }
  return host;
}

}  // namespace

base::Status ValidateOrigin(std::string_view server) {
  auto invalid = [] { return base::fail(std::string(kOriginError)); };
  // The scheme must already be in the lower case a parser would give it.
  std::string_view authority;
  bool https;
  if (server.starts_with("https://")) {
    https = true;
    authority = server.substr(8);
  } else if (server.starts_with("http://")) {
    https = false;
    authority = server.substr(7);
  } else {
    return invalid();
  }
  // Anything after the authority (a path, even "/", a query or a fragment) and
  // user information are not part of an origin.
  if (authority.find_first_of("/?#@") != std::string_view::npos) return invalid();
  std::optional<std::string_view> host = hostName(authority);
  if (!host) return invalid();
  if (!https && *host != "127.0.0.1") return invalid();
  return {};
}

bool validToken(std::string_view token) {
  if (token.size() != 43) return false;
  for (char c : token) {
    if (!(isAlnum(c) || c == '_' || c == '-')) return false;
  }
  return true;
}

base::Status Validate(const Connection& conn) {
  VARNU_CHECK(ValidateOrigin(conn.Server));
  if (!validToken(conn.Token)) return base::fail(std::string(kTokenError));
  return {};
}

}  // namespace varnu::studio
