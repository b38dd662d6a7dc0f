// The editor protocol's records and framing: the exact event lines, the
// request and decision decoding rules, and the input line limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "cli/editor/editor_io.h"
#include "cli/editor/editor_records.h"

namespace varnu::cli {
namespace {

// A default event encodes to its kind alone, so an unset member of the event must leave no key
// behind. The second event then fills many members at once to pin down both the spelling and the
// order of the keys.
TEST(EditorRecords, EventsWriteTheKindAlwaysAndNothingEmptyElse) {
  EXPECT_EQ(encodeEditorEvent({.Kind = "deleted"}), "{\"kind\":\"deleted\"}\n");
  editorEvent e{.Kind = "review", .Review = "R", .Text = "<a> & \xE2\x80\xA8"};
  // The two records are the halves of one move, each naming the other as its partner. Their empty
  // strings and a false create are still written, but the second record's false remove and the
  // empty last member leave no key.
  e.Files = {{"a.py", "x", "", false, true, "b.py", ""}, {"b.py", "", "x", true, false, "a.py", ""}};
  // Exit code 0 is written, because the presence of a result matters and not its value. The null
  // third member shows up nowhere in the line.
  e.Result = project::Verification{"out", 0, nullptr};
  e.UndoBatches = 2;
  e.Compacted = studio::CompactedWorkbench{"n", "Before compaction x"};
  e.ReviewFinding = "f";
  // Only the path is set, so the expected match shows the defaults on the wire: zeros, false, and
  // null for the terms where an empty list might be expected.
  project::ContextMatch changed;
  changed.Match.Path = "c.py";
  e.Context = project::ContextResult{{changed}, false, {}};
  EXPECT_EQ(encodeEditorEvent(e),
            R"({"kind":"review","review":"R","text":"\u003ca\u003e \u0026 \u2028",)"
            R"("files":[{"path":"a.py","before":"x","after":"","create":false,"remove":true,)"
            R"("movePartner":"b.py"},{"path":"b.py","before":"","after":"x","create":true,)"
            R"("movePartner":"a.py"}],"result":{"output":"out","exitCode":0},)"
            R"("context":{"matches":[{"path":"c.py","line":0,"snippet":"","selectable":false,)"
            R"("startLine":0,"endLine":0,"terms":null}],"limited":false},"undoBatches":2,)"
            R"("compacted":{"notes":"n","checkpoint":"Before compaction x"},"reviewFinding":"f"})"
            "\n");
}

TEST(EditorRecords, RequestsAndDecisionsFollowTheReadingRules) {
  // Keys match without regard to case, so ACTION and action fill the same member and Files is
  // accepted for files. The unknown key other is skipped together with its nested value.
  auto request = decodeEditorRequest(
      R"({"ACTION":"ask","action":"edit","Files":["a"],"other":{"x":1},"stream":true,)"
      R"("gitFollowUp":{"targets":[{"path":"a","sha256":"00"}],"finding":"f"}})");
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_EQ(request->Action, "edit");  // the later key wins
  EXPECT_EQ(request->Files, std::vector<std::string>{"a"});
  EXPECT_TRUE(request->Stream);
  ASSERT_TRUE(request->GitFollowUp);
  EXPECT_EQ(request->GitFollowUp->Finding, "f");
  // Each input must give the same fixed message: no text, a cut-off object, values that are not
  // objects, members of the wrong type, and a second object after a complete one.
  for (const char* bad : {"", "{", "[]", "null", "1", R"({"files":"a"})",
                          R"({"stream":"yes"})", R"({"a":1} {"b":2})"}) {
    auto refused = decodeEditorRequest(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message(), kExpectedRequest);
  }
  auto decision = decodeEditorDecision(
      R"({"Action":"revise","review":"R","fromOriginal":true,"model":"q","feedback":"f"})");
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->Action, "revise");
  EXPECT_TRUE(decision->FromOriginal);
  EXPECT_EQ(decision->Model, "q");
  EXPECT_FALSE(decodeEditorDecision(R"({"compare":1})"));
}

TEST(EditorRecords, ReviewIdentifiersAreFreshUpperCaseBase32) {
  std::string a = *newReviewID();
  std::string b = *newReviewID();
  EXPECT_EQ(a.size(), 26u);
  EXPECT_NE(a, b);
  // The base32 alphabet has no 0, 1, 8 or 9, so a search for the first character outside it must
  // find nothing.
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << a;
}

// Lines written by another thread into a pipe, read back by the reader.
std::vector<std::string> readLines(const std::string& input, std::string* error) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Writing needs its own thread: the inputs near the line limit exceed what a pipe usually
  // buffers, and a single thread would block in write before it began to read. Closing the write
  // end is what shows the reader the end of input.
  std::thread writer([&] {
    size_t at = 0;
    while (at < input.size()) {
      ssize_t n = ::write(fds[1], input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  });
  editorLineReader reader(fds[0]);
  std::vector<std::string> lines;
  base::Context ctx = base::Context::background();
  for (;;) {
    // The result has three outcomes: an error, an empty optional at the end of input, or a line.
    // An empty line is a present value, so it does not end the loop.
    auto line = reader.next(ctx);
    if (!line) {
      *error = line.error().message();
      break;
    }
    if (!*line) break;
    lines.push_back(**line);
  }
  // What follows a refused line is never read; the writer still finishes.
  char rest[4096];
  while (::read(fds[0], rest, sizeof rest) > 0) {
  }
  ::close(fds[0]);
  // Join only after the drain above has seen the end of input. A writer still blocked on a full
  // pipe would never finish.
  writer.join();
  return lines;
}

TEST(EditorFraming, LinesEndAtLineFeedsAndMustFitWithTheirLineEnd) {
  std::string error;
  // The carriage return before a line feed is dropped, the one inside b\rc stays, the empty line
  // is kept, and the last line counts without a line feed.
  EXPECT_EQ(readLines("a\r\n\nb\rc\nlast", &error),
            (std::vector<std::string>{"a", "", "b\rc", "last"}));
  EXPECT_EQ(error, "");

  // One byte under the limit leaves room for the line feed, so each line fills the limit exactly.
  const std::string fits(kMaxEditorLine - 1, 'x');
  EXPECT_EQ(readLines(fits + "\n" + fits + "\n", &error),
            (std::vector<std::string>{fits, fits}));
  EXPECT_EQ(error, "");

  // The extra x makes the text itself as long as the limit, and its line feed goes one byte over.
  // The line before it is still returned, and the one after it is not.
  EXPECT_EQ(readLines("ok\n" + fits + "x\nnever\n", &error), std::vector<std::string>{"ok"});
  EXPECT_EQ(error, "an editor input line is longer than 131,072 bytes");
}

}  // namespace
}  // namespace varnu::cli
