// File locks between two opens in this process (flock excludes those just as
// it excludes another process): a single attempt, a retried one, cancellation.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/fixtures.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varnu::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(FileLock, ASecondLockFailsAtOnceUntilTheFirstIsReleased) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/project.lock";
  {
    // The result has two layers: an error means the attempt itself failed, an empty optional means
    // that someone else holds the lock.
    auto first = FileLock::tryLock(path);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(first->has_value());
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
#endif

    // Tried while first is still alive; leaving the block destroys it, and that releases the lock.
    auto second = FileLock::tryLock(path);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_FALSE(second->has_value());
  }
  auto again = FileLock::tryLock(path);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->has_value());
  // The lock file stays.
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(FileLock, ALinkOrAMissingFolderIsAnError) {
  testing::TempDir dir;
  auto missing = FileLock::tryLock(dir.path() + "/no/such.lock");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::errorIs(missing.error(), base::ErrorKind::kNotFound));

#ifndef _WIN32
  // The link dangles on purpose: an open that followed it would create the target.
  const std::string link = dir.path() + "/link.lock";
  ASSERT_EQ(::symlink((dir.path() + "/target").c_str(), link.c_str()), 0);
  auto viaLink = FileLock::tryLock(link);
  ASSERT_FALSE(viaLink);
  EXPECT_EQ(viaLink.error().message().rfind("open ", 0), 0u) << viaLink.error().message();
  EXPECT_NE(::access((dir.path() + "/target").c_str(), F_OK), 0);  // nothing created through it
#endif
}

TEST(FileLock, RetriedLockSucceedsOnceTheHolderReleases) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/install.lock";
  // Held in an optional so that the thread can destroy the lock, and so release it, at a chosen
  // moment.
  auto holder = std::make_optional(FileLock::tryLock(path).value().value());
  std::thread releaser([&] {
    std::this_thread::sleep_for(150ms);
    holder.reset();
  });
  const auto start = Clock::now();
  auto lock = FileLock::lockWithin(base::Context::background(), path, 20ms, 5s);
  const auto waited = Clock::now() - start;
  // Joined before the first ASSERT: returning from the test with a joinable thread would end the
  // process.
  releaser.join();
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_TRUE(lock->has_value());
  // Less than the 150 ms of the sleep, because the thread may have started sleeping before the
  // clock was read.
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 4s);
}

TEST(FileLock, RetriedLockGivesUpAtTheTimeoutOrWhenCancelled) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/install.lock";
  // Held to the end of the test, so neither of the two waits below can get the lock.
  auto holder = FileLock::tryLock(path).value();
  ASSERT_TRUE(holder.has_value());

  auto start = Clock::now();
  auto timedOut = FileLock::lockWithin(base::Context::background(), path, 20ms, 150ms);
  auto waited = Clock::now() - start;
  // Running out of time is no error: the result is a success without a lock, as with a single
  // attempt. Only the cancellation below gives an error.
  ASSERT_TRUE(timedOut) << timedOut.error().message();
  EXPECT_FALSE(timedOut->has_value());
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 2s);

  auto ctx = base::Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel();
  });
  start = Clock::now();
  // The interval of 1 s is far longer than the 100 ms until the cancellation, so the waiting time
  // tells which of the two ended the wait.
  auto cancelled = FileLock::lockWithin(ctx, path, 1s, 30s);
  waited = Clock::now() - start;
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(base::errorIs(cancelled.error(), base::ErrorKind::kCanceled));
  EXPECT_LT(waited, 900ms);  // woken by the cancellation, not by the next attempt
}

}  // namespace
}  // namespace varnu::platform
