/*
 * Checks how cancellation, deadlines and values travel along a chain of derived contexts, and how
 * a blocking wait on a descriptor reacts to them. Contexts are built from background() by
 * withCancel, withTimeout and withValue, then ended by cancel() or by time passing. The wait tests
 * pair a context with a pipe whose content and open ends decide what platform::waitReadable can
 * report. The timing tests use short real sleeps.
 */
#include "base/context.h"
#include "platform/wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace varnu::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesEveryDescendantButNotTheParent) {
  Context root = Context::background().withCancel();
  Context child = root.withCancel();
  // An hour is far beyond the test's run, so only the cancellation can end this context.
  Context grandchild = child.withTimeout(1h);
  EXPECT_FALSE(grandchild.done());
  child.cancel();
  ASSERT_TRUE(grandchild.err());
  EXPECT_TRUE(errorIs(*grandchild.err(), ErrorKind::kCanceled));
  EXPECT_EQ(grandchild.err()->message(), "context canceled");
  EXPECT_FALSE(root.done());
  // A context derived from a cancelled one starts cancelled.
  EXPECT_TRUE(child.withCancel().done());
}

TEST(Context, DeadlineTakesTheEarliestOfTheChain) {
  Context parent = Context::background().withTimeout(20ms);
  Context child = parent.withTimeout(1h);
  // The parent's 20 ms win over the child's own hour. The sleep of 30 ms then passes that deadline
  // without any cancel().
  EXPECT_LE(child.millisUntilDeadline(), 20);
  std::this_thread::sleep_for(30ms);
  ASSERT_TRUE(child.err());
  EXPECT_EQ(child.err()->message(), "context deadline exceeded");
  // -1 stands for no deadline at all.
  EXPECT_EQ(Context::background().millisUntilDeadline(), -1);
}

TEST(Context, DoneFdWakesAPollAtCancellation) {
  Context ctx = Context::background().withCancel();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx.cancel();
  });
  auto start = Context::Clock::now();
  // The pipe is empty and its write end stays open, so nothing but the cancel from the other
  // thread can end this wait.
  Status r = platform::waitReadable(ctx, fds[0]);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(errorIs(r.error(), ErrorKind::kCanceled));
  EXPECT_LT(Context::Clock::now() - start, 5s);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Context, WaitEndsWithInputTheEndOfInputOrTheDeadline) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_TRUE(platform::waitReadable(Context::background(), fds[0]));
  char c;
  ASSERT_EQ(::read(fds[0], &c, 1), 1);
  // The one byte was read above and the write end is still open, so the wait can only run into its
  // 10 ms deadline.
  Status late = platform::waitReadable(Context::background().withTimeout(10ms), fds[0]);
  ASSERT_FALSE(late);
  EXPECT_TRUE(errorIs(late.error(), ErrorKind::kDeadlineExceeded));
  // A done context wins over a ready descriptor.
  ASSERT_EQ(::write(fds[1], "y", 1), 1);
  Context canceled = Context::background().withCancel();
  canceled.cancel();
  Status both = platform::waitReadable(canceled, fds[0]);
  ASSERT_FALSE(both);
  EXPECT_TRUE(errorIs(both.error(), ErrorKind::kCanceled));
  // The end of input is something to read too.
  ASSERT_EQ(::read(fds[0], &c, 1), 1);
  ::close(fds[1]);
  EXPECT_TRUE(platform::waitReadable(Context::background(), fds[0]));
  ::close(fds[0]);
}

TEST(Context, ValuesAreFoundThroughTheChain) {
  // Two keys of one type are still two keys.
  static const ContextKey<std::string> keyA{}, keyB{};
  Context ctx = Context::background().withValue(keyA, std::string("hook")).withCancel();
  ASSERT_NE(ctx.value(keyA), nullptr);
  EXPECT_EQ(*ctx.value(keyA), "hook");
  EXPECT_EQ(ctx.value(keyB), nullptr);
}

TEST(Context, OnCancelRunsOnceForLiveRegistrationsOnly) {
  Context parent = Context::background().withCancel();
  Context child = parent.withTimeout(std::chrono::hours(1));
  int ran = 0, dropped = 0;
  CancelCallback kept = child.onCancel([&] { ++ran; });
  {
    // The handle is destroyed at the end of this block, which withdraws the registration before
    // anything is cancelled.
    CancelCallback gone = child.onCancel([&] { ++dropped; });
  }
  parent.cancel();  // through the ancestor
  // Neither a repeated cancel nor the child's own may run the callback again.
  parent.cancel();
  child.cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(dropped, 0);
  // Registered once it is cancelled: runs at once.
  int late = 0;
  CancelCallback after = child.onCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Context, OnCancelRunsOnTheCancellingThread) {
  Context ctx = Context::background().withCancel();
  std::thread::id ranOn;
  CancelCallback wake = ctx.onCancel([&] { ranOn = std::this_thread::get_id(); });
  std::thread other([&] { ctx.cancel(); });
  // Taken before the join, since a joined thread's get_id() no longer names the thread.
  const std::thread::id otherId = other.get_id();
  other.join();
  EXPECT_EQ(ranOn, otherId);
}

}  // namespace
}  // namespace varnu::base
