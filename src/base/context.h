// The cancellable command context: cancellation, deadlines, a parent chain and
// values, with a pollable descriptor so that blocking waits wake at once.
//
//   Context root = Context::background().withCancel();
//   Context git = root.withTimeout(std::chrono::seconds(8));
//   ... a wait polls the fd it waits on together with git.doneFd(), with a
//   timeout of git.millisUntilDeadline(); afterwards git.err() says why.
//   root.cancel();   // every derived context is done from now on
//
// A Context is a cheap handle; copies share the same state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace varnu::base {

// The key of a value a context carries; the key fixes the value's type, so a
// value is read back only as what it was stored as.
//
//   inline const ContextKey<ProgressHook> progressKey;
//   Context child = ctx.withValue(progressKey, hook);
//   const ProgressHook* found = child.value(progressKey);
template <class T>
struct ContextKey {};

class Context;

// While it lives, a function runs once when its context is cancelled; see
// Context::onCancel. Destroying it unregisters the function and, should the
// function be running on the cancelling thread, waits for it to return.
class [[nodiscard]] CancelCallback {
 public:
  CancelCallback() = default;
  CancelCallback(CancelCallback&& other) noexcept
      : state_(std::move(other.state_)), id_(other.id_) {}
  CancelCallback& operator=(CancelCallback&& other) noexcept;
  CancelCallback(const CancelCallback&) = delete;
  CancelCallback& operator=(const CancelCallback&) = delete;
  ~CancelCallback() { reset(); }

 private:
  friend class Context;
  void reset();
  std::shared_ptr<void> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root of every chain: never cancelled, no deadline, no values.
  static Context background();

  // A child that is cancelled with its parent or by its own cancel().
  Context withCancel() const;
  // A child that also ends when `timeout` has passed (or the parent's earlier deadline).
  Context withTimeout(Clock::duration timeout) const;
  Context withDeadline(Clock::time_point deadline) const;
  // A child that carries `value` under `key`.
  template <class T>
  Context withValue(const ContextKey<T>& key, T value) const {
    return withValueErased(&key, std::make_shared<const T>(std::move(value)));
  }

  // Cancels this context and every context derived from it.
  void cancel() const;

  // Canceled or deadline exceeded once done, else nothing.
  std::optional<Error> err() const;
  bool done() const { return err().has_value(); }
  // Success while this context is live, else its error: the one way a step
  // stops when its command has ended.
  //
  //   VARNU_CHECK(ctx.check());
  Status check() const;

  // Readable once this context or an ancestor has been cancelled (deadlines do
  // not make it readable: waits use millisUntilDeadline as their poll timeout).
  int doneFd() const;
  // Runs `fn` once, on the cancelling thread, when this context or an
  // ancestor is cancelled (at once, here, when it already is), unless the
  // returned registration was destroyed before. For waits that no descriptor
  // can wake: `fn` wakes them and must be quick and thread-safe. Deadlines do
  // not run it.
  //
  //   base::CancelCallback wake = ctx.onCancel([m] { curl_multi_wakeup(m); });
  CancelCallback onCancel(std::function<void()> fn) const;
  // The earliest deadline of the chain.
  std::optional<Clock::time_point> deadline() const;
  // Milliseconds until the earliest deadline, rounded up; -1 without a deadline.
  int millisUntilDeadline() const;

  // The value stored under `key` by this context or an ancestor, or nullptr.
  template <class T>
  const T* value(const ContextKey<T>& key) const {
    return static_cast<const T*>(valueErased(&key));
  }

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Context withValueErased(const void* key, std::shared_ptr<const void> value) const;
  const void* valueErased(const void* key) const;

  std::shared_ptr<State> state_;
};

// The context's error once it has ended, else an error of `message`. A child
// killed because the command was cancelled says nothing of what it was asked,
// so a failed step reads as its own refusal only while the context is live.
Error contextErrorOr(const Context& ctx, std::string message);

}  // namespace varnu::base
