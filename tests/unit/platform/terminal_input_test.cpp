/*
 * Feeds bytes through pipes and pseudo-terminals to the line readers and checks the text and the
 * end or error that come back. DescriptorLines is tested for its raw pieces, terminalLine for
 * trimmed lines read through a LineReader, and confirmWord for the yes or no made from such a
 * line. Pipe has the same methods on both systems, so the tests that use it are shared. Closing
 * its write end is what gives the reader the end of input; while it stays open, a read without a
 * full line waits until more bytes or a cancellation come.
 */
#include "platform/terminal_input.h"

#include "base/writer.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include "os/windows/handles.h"
#else
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

namespace varnu::platform {
namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
// An anonymous pipe that holds as much as a Linux pipe (64 KiB); its read
// end as the program's descriptor.
class Pipe {
 public:
  // The ASSERT macros return from their function and cannot be used in a constructor, so a failure
  // is recorded with EXPECT and the test goes on.
  Pipe() { EXPECT_TRUE(CreatePipe(&read_, &write_, nullptr, 65536)); }
  ~Pipe() {
    CloseHandle(read_);
    closeWrite();
  }
  int readFd() const { return os::descriptorOf(read_); }
  void write(const std::string& s) {
    DWORD wrote = 0;
    ASSERT_TRUE(WriteFile(write_, s.data(), static_cast<DWORD>(s.size()), &wrote, nullptr));
    ASSERT_EQ(wrote, s.size());
  }
  // The handle is set to null so that the destructor, which calls this again, does not close it
  // twice.
  void closeWrite() {
    if (write_ != nullptr) CloseHandle(write_);
    write_ = nullptr;
  }

 private:
  HANDLE read_ = nullptr, write_ = nullptr;
};
#else
class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    ::close(fds_[0]);
    closeWrite();
  }
  int readFd() const { return fds_[0]; }
  void write(const std::string& s) { ASSERT_EQ(::write(fds_[1], s.data(), s.size()), (ssize_t)s.size()); }
  void closeWrite() {
    // The -1 marks the end as closed. Without it the destructor would close the same number again,
    // which may by then belong to another file.
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};
#endif

TEST(DescriptorLines, PiecesAreLinesBufferfullsOrWhatCameBeforeTheEnd) {
  Pipe p;
  p.write("ab\n\ncdefgh\r\nij");
  p.closeWrite();
  DescriptorLines lines(p.readFd(), 4, 3);
  auto ctx = base::Context::background();
  // With a limit of 4 bytes, "cdefgh\r\n" comes as "cdef", marked kFull, then "gh\r\n". That
  // second piece also has 4 bytes but ends in a line feed, so it counts as a line. Line ends are
  // kept in the bytes, the "\r" included.
  struct Want {
    std::string bytes;
    LinePiece::End end;
  } wants[] = {
      {"ab\n", LinePiece::kLineFeed}, {"\n", LinePiece::kLineFeed},
      {"cdef", LinePiece::kFull},      {"gh\r\n", LinePiece::kLineFeed},
      {"ij", LinePiece::kEndOfInput},  {"", LinePiece::kEndOfInput},  // asked again
  };
  for (const Want& want : wants) {
    SCOPED_TRACE(want.bytes);
    auto piece = lines.next(ctx);
    ASSERT_TRUE(piece) << piece.error().message();
    EXPECT_EQ(piece->bytes, want.bytes);
    EXPECT_EQ(piece->end, want.end);
  }
}

TEST(DescriptorLines, ABufferedLineComesEvenAfterCancellationThenTheWaitEnds) {
  Pipe p;
  p.write("one\ntwo\nrest");
  DescriptorLines lines(p.readFd(), 64, 64);
  auto ctx = base::Context::background().withCancel();
  ASSERT_EQ(lines.next(ctx)->bytes, "one\n");  // the read took "two" along
  ctx.cancel();
  ASSERT_EQ(lines.next(ctx)->bytes, "two\n");
  // "rest" has no line feed and the pipe is still open, so this call has to wait, and there the
  // cancelled context ends it.
  auto waited = lines.next(ctx);
  ASSERT_FALSE(waited);
  EXPECT_TRUE(base::errorIs(waited.error(), base::ErrorKind::kCanceled));
  // Cleared bytes are gone; the next line starts with what comes after them.
  lines.clear();
  // Had "rest" stayed in the buffer, the line would come out as "restnew\n".
  p.write("new\n");
  EXPECT_EQ(lines.next(base::Context::background())->bytes, "new\n");
}

TEST(TerminalLine, ReadsTrimmedLinesAndReportsEndOfInput) {
  Pipe p;
  p.write("  APPLY \r\nsecond\npartial");
  p.closeWrite();
  LineReader reader(p.readFd());
  auto ctx = base::Context::background();
  TerminalLine a = terminalLine(ctx, reader);
  EXPECT_FALSE(a.error);
  EXPECT_EQ(a.text, "APPLY");
  EXPECT_EQ(terminalLine(ctx, reader).text, "second");
  // The last line has no line feed, so its text comes together with the error. A caller that
  // looked at the text alone would take an unfinished line for a whole one.
  TerminalLine end = terminalLine(ctx, reader);
  ASSERT_TRUE(end.error);
  EXPECT_TRUE(base::errorIs(*end.error, base::ErrorKind::kEndOfInput));
  EXPECT_EQ(end.text, "partial");
}

#ifndef _WIN32
// Pseudo-terminals are POSIX's; Windows console input is tested apart.
// A pseudo-terminal in its default (line) mode: what is written to the master
// side is typed on the terminal that `slave` reads.
class Pty {
 public:
  Pty() {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test program. The
    // slave side can be opened only after grantpt and unlockpt.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave_, 0);
  }
  ~Pty() {
    ::close(slave_);
    ::close(master_);
  }
  int slave() const { return slave_; }
  void type(const std::string& s) {
    ASSERT_EQ(::write(master_, s.data(), s.size()), (ssize_t)s.size());
  }

 private:
  int master_ = -1, slave_ = -1;
};

TEST(TerminalLine, EndOfInputOnAConsoleAnswersOneReadOnly) {
  // Ctrl-D ends one read of a terminal, not the terminal: the next read asks
  // the console again. Ctrl-D after text hands over the text first.
  Pty pty;
  // The first Ctrl-D, on an empty line, ends the first read. The one after "partial" hands over
  // the text, and the next one then gives a read of no bytes, so "partial" comes with the end of
  // input. "next" is an ordinary line again.
  pty.type("\x04partial\x04\x04next\n");
  LineReader reader(pty.slave());
  auto ctx = base::Context::background();
  struct Want {
    std::string text;
    bool end;
  } wants[] = {{"", true}, {"partial", true}, {"next", false}};
  for (const Want& want : wants) {
    SCOPED_TRACE(want.text);
    TerminalLine line = terminalLine(ctx, reader);
    EXPECT_EQ(line.text, want.text);
    EXPECT_EQ(line.error.has_value(), want.end);
    if (line.error) {
      EXPECT_TRUE(base::errorIs(*line.error, base::ErrorKind::kEndOfInput));
    }
  }
}

#endif  // _WIN32

TEST(TerminalLine, LongLineGivesBufferFullWithTheFirstBufferfull) {
  Pipe p;
  // The line with its line feed is 70001 bytes, more than a pipe of 64 KiB holds. The write blocks
  // until the reader takes some, so on the test's own thread it would never return.
  std::thread writer([&] {
    p.write(std::string(70000, 'x') + "\n");
    p.closeWrite();
  });
  LineReader reader(p.readFd());
  TerminalLine line = terminalLine(base::Context::background(), reader);
  writer.join();
  ASSERT_TRUE(line.error);
  EXPECT_TRUE(base::errorIs(*line.error, base::ErrorKind::kBufferFull));
  EXPECT_EQ(line.text.size(), LineReader::kBufferSize);
}

TEST(TerminalLine, CancellationReturnsAtOnce) {
  Pipe p;  // nothing is ever written
  LineReader reader(p.readFd());
  auto ctx = base::Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(30ms);
    ctx.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  TerminalLine line = terminalLine(ctx, reader);
  canceller.join();
  ASSERT_TRUE(line.error);
  EXPECT_TRUE(base::errorIs(*line.error, base::ErrorKind::kCanceled));
  // The cancellation comes after 30 ms; the 5 s are slack for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ConfirmWord, AnswersYesOnlyForTheExactWord) {
  // The line is trimmed before it is compared, so spaces around the word do no harm, while another
  // case or a further word means no. "APPLY" without a line feed ends in the end of input and is
  // no answer either.
  struct Case {
    std::string input;
    bool want;
  } cases[] = {
      {"APPLY\n", true},     {"  APPLY  \n", true}, {"apply\n", false},
      {"APPLY now\n", false}, {"\n", false},        {"APPLY", false},  // end of input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Pipe p;
    p.write(c.input);
    p.closeWrite();
    LineReader reader(p.readFd());
    base::StringWriter prompt;
    EXPECT_EQ(confirmWord(base::Context::background(), &reader, "Type APPLY: ", "APPLY", prompt),
              c.want);
    EXPECT_EQ(prompt.text(), "Type APPLY: ");
  }
  // A null reader stands for a missing console: the answer is no, and nothing is written.
  base::StringWriter prompt;
  EXPECT_FALSE(
      confirmWord(base::Context::background(), nullptr, "Type APPLY: ", "APPLY", prompt));
  EXPECT_EQ(prompt.text(), "") << "no prompt without a console";
}

}  // namespace
}  // namespace varnu::platform
