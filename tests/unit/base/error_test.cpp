/*
 * Checks how errors carry text, kind and payload through wrapping, causes and joining, and how the
 * result macros pass a failure up. Lookups with errorIs and errorAs must reach inner errors, while
 * message() shows the text built on the way. The small functions half, quarter and checkEven exist
 * to give the macros something to return from.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace varnu::base {
namespace {

struct StatusPayload : ErrorPayload {
  explicit StatusPayload(int s) : status(s) {}
  int status;
};

TEST(Error, WrapKeepsTextAndChain) {
  Error inner = Error::withPayload("token refused", StatusPayload(401));
  Error outer = Error::wrap(Error::wrap(inner, "prove token"), "login");
  EXPECT_EQ(outer.message(), "login: prove token: token refused");
  // The payload sits two wraps down, so the lookup has to follow the chain.
  const StatusPayload* p = errorAs<StatusPayload>(outer);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->status, 401);
  EXPECT_EQ(errorAs<StatusPayload>(Error("plain")), nullptr);
}

TEST(Error, WithCauseUsesOwnWordsButKeepsKind) {
  Error e = Error::withCause("stream stopped: context canceled", canceledError());
  EXPECT_EQ(e.message(), "stream stopped: context canceled");
  // The outer error has no kind of its own; the next check finds the canceled kind through the
  // cause.
  EXPECT_EQ(e.kind(), ErrorKind::kNone);
  EXPECT_TRUE(errorIs(e, ErrorKind::kCanceled));
  EXPECT_FALSE(errorIs(e, ErrorKind::kDeadlineExceeded));
}

TEST(Error, JoinListsEachErrorOnItsOwnLineFirstCauseFirst) {
  Error first("write failed");
  Error joined = Error::join(first, Error("close failed", ErrorKind::kNotFound));
  EXPECT_EQ(joined.message(), "write failed\nclose failed");
  EXPECT_TRUE(errorIs(joined, ErrorKind::kNotFound));
  Error three = Error::join(joined, Error("remove failed"));
  EXPECT_EQ(three.message(), "write failed\nclose failed\nremove failed");
  // Joining an already joined error adds to its list instead of nesting it: three entries, not
  // two.
  EXPECT_EQ(three.joined().size(), 3u);
  EXPECT_EQ(Error::join({Error("only")}).message(), "only");
}

Result<int> half(int v) {
  if (v % 2) return fail("odd value");
  return v / 2;
}

Result<int> quarter(int v) {
  // Either step can return early: quarter(8) goes 8, 4, 2, while quarter(6) gets 3 from the first
  // half and fails on the second.
  int h = VARNU_TRY(half(v));
  return VARNU_TRY(half(h));
}

Status checkEven(int v) {
  // Drops the halved value and passes on only a failure.
  VARNU_CHECK(half(v));
  return {};
}

TEST(Result, TryPropagatesFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  Result<int> r = quarter(6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "odd value");
  EXPECT_TRUE(checkEven(4));
  EXPECT_FALSE(checkEven(5));
}

TEST(Error, ErrnoErrorMapsNotFound) {
  EXPECT_TRUE(errorIs(errnoError("open x", ENOENT), ErrorKind::kNotFound));
  EXPECT_EQ(errnoError("open x", EACCES).message(), "open x: Permission denied");
}

}  // namespace
}  // namespace varnu::base
