/*
 * Checks and orders dotted version numbers. Both public functions split the text into views, which
 * stay valid only as long as the caller's text. CompareVersion does not validate its input.
 */
#include "release/version.h"

#include <vector>

namespace varnu::release {

namespace {

std::vector<std::string_view> splitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    // Empty parts are kept: "1..2" gives "1", "" and "2", so validVersion counts three parts and
    // then refuses the empty one.
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool validPart(std::string_view part) {
  if (part.empty() || part.size() > 6) return false;
  if (part.size() > 1 && part[0] == '0') return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The part as a number; 0 when it is not one.
long long partValue(std::string_view part) {
  // Eighteen digits always fit in a long long, so the sum below cannot overflow.
  if (part.empty() || part.size() > 18) return 0;
  long long value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

bool validVersion(std::string_view version) {
  std::vector<std::string_view> parts = splitDots(version);
  if (parts.size() != 3) return false;
  for (std::string_view part : parts) {
    if (!validPart(part)) return false;
  }
  return true;
}

int CompareVersion(std::string_view a, std::string_view b) {
  std::vector<std::string_view> first = splitDots(a), second = splitDots(b);
  for (size_t i = 0; i < first.size(); ++i) {
    long long x = partValue(first[i]);
    long long y = i < second.size() ? partValue(second[i]) : 0;
    // The first differing part decides, compared as a number: 0.4.9 is older than 0.4.81 because 9
    // < 81.
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace varnu::release
