/*
 * Checks two bounded transfers: readUpTo, from a file into a string, and copyUpTo, from a Reader
 * into a descriptor. PieceReader is the source of the copies, and its counters show how much was
 * taken from it, which the result alone cannot tell. Failures are provoked on both sides, by a
 * reader that ends in an error and by a device that refuses writes.
 */
#include "platform/fd_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/fd.h"
#include "platform/files.h"
#include "support/fixtures.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace varnu::platform {
namespace {

// A reader that hands out its text in pieces of at most `piece` bytes and
// counts its reads; an error instead of its end when `failAtEnd`.
class PieceReader : public base::Reader {
 public:
  PieceReader(std::string text, size_t piece, bool failAtEnd = false)
      : text_(std::move(text)), piece_(piece), failAtEnd_(failAtEnd) {}
  base::Result<size_t> read(char* buf, size_t size) override {
    ++reads;
    // The cap by the remaining text keeps at_ from passing the end, so the subtraction cannot wrap
    // around.
    size_t n = std::min({size, piece_, text_.size() - at_});
    // The error comes only after the whole text: "abc" in pieces of 2 gives 2 bytes, then 1, then
    // the failure.
    if (n == 0 && failAtEnd_) return base::fail("connection reset");
    text_.copy(buf, n, at_);
    at_ += n;
    return n;
  }
  size_t handedOut() const { return at_; }
  int reads = 0;

 private:
  std::string text_;
  size_t piece_;
  bool failAtEnd_;
  size_t at_ = 0;
};

TEST(ReadUpTo, StopsAtTheLimitOrTheEnd) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/f";
  const std::string text(70000, 'x');  // more than one read's worth
  testing::writeFile(path, text);
  struct Case {
    size_t limit;
    size_t want;
  } cases[] = {{0, 0}, {5, 5}, {69999, 69999}, {70000, 70000}, {70001, 70000}, {1 << 20, 70000}};
  // The limits around 70000 cover one byte short, the exact size and one byte over. Reaching the
  // end before the limit is a success, not an error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // Opened again for each case, because reading moves the file offset.
    UniqueFd file = openFile(path, OpenMode::kRead).value();
    auto got = readUpTo(file.get(), c.limit);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, text.substr(0, c.want));
  }
}

TEST(CopyUpTo, CopiesToTheLimitShowingEveryPieceAndReadsNothingPast) {
  testing::TempDir dir;
  const std::string text = "0123456789abcdef";
  struct Case {
    size_t limit;
    std::string want;
  } cases[] = {{0, ""}, {7, "0123456"}, {16, text}, {17, text}, {100, text}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const std::string path = dir.path() + "/copy-" + std::to_string(c.limit);
    UniqueFd file = openFile(path, OpenMode::kCreateNew, 0600).value();
    // Pieces of 5 do not divide the limit of 7: the second read must ask for only 2 bytes,
    // otherwise 10 would be handed out.
    PieceReader from(text, 5);
    std::string seen;
    auto copied = copyUpTo(from, file.get(), c.limit, [&](std::string_view p) { seen += p; });
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_EQ(*copied, c.want.size());
    EXPECT_EQ(seen, c.want);
    EXPECT_EQ(testing::readFile(path), c.want);
    EXPECT_EQ(from.handedOut(), c.want.size()) << "read past the limit";
  }
}

TEST(CopyUpTo, ReturnsTheFirstFailureOfARead) {
  testing::TempDir dir;
  UniqueFd file = openFile(dir.path() + "/f", OpenMode::kCreateNew, 0600).value();
  PieceReader broken("abc", 2, /*failAtEnd=*/true);
  auto readFailed = copyUpTo(broken, file.get(), 100);
  ASSERT_FALSE(readFailed);
  EXPECT_EQ(readFailed.error().message(), "connection reset");
  // What was read before the failure has already been written and stays in the file.
  EXPECT_EQ(testing::readFile(dir.path() + "/f"), "abc");
}

#ifndef _WIN32
TEST(CopyUpTo, ReadsNothingMoreAfterAFailedWrite) {
  // Writing to this Linux device fails with "no space left", which gives a real write error
  // without filling a disk.
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  UniqueFd device(full);
  // The first piece leaves one byte unread, so a copy that went on after the failed write would
  // show as a second read.
  PieceReader from("abc", 2);
  auto writeFailed = copyUpTo(from, device.get(), 100);
  ASSERT_FALSE(writeFailed);
  EXPECT_EQ(writeFailed.error().message(), "write: No space left on device");
  EXPECT_EQ(from.reads, 1) << "nothing more is read after a failed write";
}
#endif

}  // namespace
}  // namespace varnu::platform
