// Diff: the review listing of a file change: removed and added lines in blocks
// headed by the old line number, without unchanged context lines.
#pragma once

#include <string>
#include <string_view>

namespace varnu::project {

// "--- PATH\n+++ PATH\n" and one "@@ from line N @@" block per changed stretch.
// Lines are compared with their line ends, so a change of line ends shows;
// a CR before the LF is not printed. Above 4,000,000 compared line pairs the
// whole differing middle becomes one block.
std::string Diff(std::string_view path, std::string_view before, std::string_view after);

// The same listing headed "--- OLD\n+++ NEW\n" (a creation names /dev/null as
// the old file, a removal as the new one).
std::string diffWithNames(std::string_view oldName, std::string_view newName,
                          std::string_view before, std::string_view after);

}  // namespace varnu::project
