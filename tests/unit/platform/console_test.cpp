#include "platform/console.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include "os/windows/handles.h"
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <thread>

namespace varnu::platform {
namespace {

using namespace std::chrono_literals;

// Signals are POSIX's; the console control events of Windows are tested apart.
#ifndef _WIN32

bool waitDone(const base::Context& ctx) {
  for (int i = 0; i < 500 && !ctx.done(); ++i) std::this_thread::sleep_for(2ms);
  return ctx.done();
}

TEST(InterruptGuard, FirstInterruptCancelsLaterOnesAreHarmless) {
  base::Context root = base::Context::background().withCancel();
  base::Context child = root.withTimeout(1h);
  {
    InterruptGuard guard(root);
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_TRUE(waitDone(child));
    EXPECT_TRUE(base::errorIs(*child.err(), base::ErrorKind::kCanceled));
    // A second interrupt must not end the process.
    ASSERT_EQ(::raise(SIGINT), 0);
    std::this_thread::sleep_for(20ms);
  }
  // After release the previous disposition is back; a new guard works again.
  base::Context again = base::Context::background().withCancel();
  InterruptGuard guard(again);
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_TRUE(waitDone(again));
}

TEST(InterruptGuard, TerminationCancelsAndEndsTheProcessByItsSignalAfterTheCleanUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(
        {
          base::Context root = base::Context::background().withCancel();
          InterruptGuard guard(root);
          ::raise(signal);
          if (!waitDone(root)) ::_exit(10);  // not cancelled: the clean-up never runs
          ::raise(signal);                     // a second request waits for it too
          std::fputs("cleaned up\n", stderr);
          guard.release();
          ::_exit(0);
        },
        ::testing::KilledBySignal(signal), "cleaned up");
  }
}

#endif  // _WIN32

// A pipe is no console: it has no echo to turn off, so no prompt is shown and
// nothing is read from it.
TEST(Console, PipesAreNotConsoles) {
#ifdef _WIN32
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
  const int fds[2] = {os::descriptorOf(read), os::descriptorOf(write)};
#else
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
#endif
  EXPECT_FALSE(isConsole(fds[0]));
  EXPECT_FALSE(isConsole(fds[1]));
  bool prompted = false;
  auto line = readLineNoEcho(base::Context::background(), fds[0], [&] { prompted = true; });
  ASSERT_FALSE(line);
  EXPECT_TRUE(line.error().message().starts_with("turn off echo: ")) << line.error().message();
  EXPECT_FALSE(prompted);
#ifdef _WIN32
  CloseHandle(read);
  CloseHandle(write);
#else
  ::close(fds[0]);
  ::close(fds[1]);
#endif
}

}  // namespace
}  // namespace varnu::platform
