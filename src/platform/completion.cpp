// What the line editors of every system share: the common beginning of the
// candidates that Tab offers.
#include "platform/line_editor.h"

namespace varnu::platform {

std::string commonPrefix(const std::vector<std::string>& candidates) {
  if (candidates.empty()) return "";
  const std::string& first = candidates.front();
  size_t n = first.size();
  for (const std::string& c : candidates) {
    size_t same = 0;
    while (same < n && same < c.size() && first[same] == c[same]) ++same;
    n = same;
  }
  while (n > 0 && n < first.size() && (static_cast<unsigned char>(first[n]) & 0xC0) == 0x80) --n;
  return first.substr(0, n);
}

}  // namespace varnu::platform
