// Lexical path cleaning: the shortest path naming the same place as written,
// without looking at the file system.
#pragma once

#include <string>
#include <string_view>

namespace varnu::base {

// The path cleaned lexically: no empty, "." or inner ".." elements ("." for
// nothing left); leading ".." elements stay, and a rooted path drops them
// ("/../a" is "/a").
std::string cleanPath(std::string_view path);

// The element after the last slash ("c" of "a/b/c"; all of a path without one).
std::string_view lastElement(std::string_view path);

// The extension of the last element from its last dot, lower-cased (".go" of
// "a/B.GO"; empty when the last element has no dot).
std::string lowerExtension(std::string_view path);

}  // namespace varnu::base
