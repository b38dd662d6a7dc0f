/*
 * Cleans and takes apart paths purely as text. `cleanPath` keeps a stack of elements that are
 * views into the argument, and copies them only when joining the result.
 */
#include "base/clean_path.h"

#include <vector>

namespace varnu::base {

std::string cleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  // Only elements beyond this count may be popped: "a/../../b" drops "a", keeps the second ".."
  // and ends as "../b".
  size_t dotdots = 0;  // leading ".." elements kept in `parts`
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string_view lastElement(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string lowerExtension(std::string_view path) {
  // Looking at the last element alone keeps a dot in a folder name from counting, as in "a.b/c". A
  // name like ".profile" is all extension.
  std::string_view last = lastElement(path);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(last.substr(dot));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

}  // namespace varnu::base
