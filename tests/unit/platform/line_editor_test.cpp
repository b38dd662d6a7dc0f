#include "platform/line_editor.h"

#include <gtest/gtest.h>

namespace varnu::platform {
namespace {

TEST(CommonPrefix, StopsAtTheFirstDifferenceOnAWholeCharacter) {
  struct Case {
    std::vector<std::string> candidates;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{"/file "}, "/file "},
      {{"/file ", "/files "}, "/file"},
      {{"src/", "Setup.cfg"}, ""},
      // "é" and "è" share their first byte: no half character goes into the line.
      {{"caf\u00e9.txt", "caf\u00e8.txt"}, "caf"},
      {{"\u4e2d\u6587", "\u4e2d\u6587"}, "\u4e2d\u6587"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(commonPrefix(c.candidates), c.want);
  }
}

}  // namespace
}  // namespace varnu::platform
