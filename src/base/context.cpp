/*
 * Keeps contexts as a tree of shared states and spreads cancellation down it. Cancelling marks a
 * state, signals its descriptor, runs its callbacks and then goes on to its children. Deadlines
 * are copied down when a child is made and compared with the clock only when asked, so their
 * passing triggers nothing. Values are looked up towards the root.
 */
#include "base/context.h"

#include <mutex>
#include <vector>

#include "os/event_fd.h"

namespace varnu::base {

// A child owns its parent while the parent holds it only weakly, so there is no ownership cycle.
// `mu` guards the flag, children, descriptor and callbacks; parent, deadline, key and value are
// set before the handle is given out and then read without a lock.
struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;  // the earliest of the chain
  const void* key = nullptr;
  std::shared_ptr<const void> value;

  mutable std::mutex mu;
  bool canceled = false;
  std::vector<std::weak_ptr<State>> children;
  os::EventFd fd;  // readable once canceled; created on first use
  // Functions to run at cancellation, by registration number; taken out and
  // run under `running` by the cancelling thread.
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
  uint64_t nextCallback = 1;
  std::mutex running;
};

namespace {

void cancelState(const std::shared_ptr<Context::State>& s) {
  std::vector<std::weak_ptr<Context::State>> children;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
  // Must be taken before the callbacks leave the list: a `reset` that no longer finds its entry
  // waits on this lock for the function to return. For the same reason a callback must not destroy
  // its own registration.
  std::unique_lock running(s->running);
  {
    std::lock_guard lock(s->mu);
    if (s->canceled) return;
    s->canceled = true;
    s->fd.signal();
    // Both lists are moved out so that callbacks and children run without `mu`; a callback may
    // then call `err` on this context.
    children.swap(s->children);
    callbacks.swap(s->callbacks);
  }
  for (auto& [id, fn] : callbacks) fn();
  running.unlock();
  for (auto& weak : children) {
    if (auto child = weak.lock()) cancelState(child);
  }
}

std::shared_ptr<Context::State> makeChild(const std::shared_ptr<Context::State>& parent) {
  auto child = std::make_shared<Context::State>();
  child->parent = parent;
  child->deadline = parent->deadline;
  bool parentCanceled;
  {
    // The flag is read and the child added under one lock, so a cancellation either finds the
    // child in the list or is seen here.
    std::lock_guard lock(parent->mu);
    parentCanceled = parent->canceled;
    if (!parentCanceled) {
      // Drop entries of children that are gone so long-lived parents stay small.
      std::erase_if(parent->children, [](auto& w) { return w.expired(); });
      parent->children.push_back(child);
    }
  }
  if (parentCanceled) child->canceled = true;
  return child;
}

}  // namespace

Context Context::background() {
  static const std::shared_ptr<State> root = std::make_shared<State>();
  return Context(root);
}

Context Context::withCancel() const { return Context(makeChild(state_)); }

Context Context::withTimeout(Clock::duration timeout) const {
  return withDeadline(Clock::now() + timeout);
}

Context Context::withDeadline(Clock::time_point deadline) const {
  auto child = makeChild(state_);
  // A child can only shorten the time: with 8 seconds left in the parent, a timeout of 20 still
  // ends after 8.
  if (!child->deadline || deadline < *child->deadline) child->deadline = deadline;
  return Context(std::move(child));
}

Context Context::withValueErased(const void* key, std::shared_ptr<const void> value) const {
  auto child = makeChild(state_);
  child->key = key;
  child->value = std::move(value);
  return Context(std::move(child));
}

const void* Context::valueErased(const void* key) const {
  // The nearest state wins, so a child's value hides an ancestor's under the same key.
  for (const State* s = state_.get(); s; s = s->parent.get()) {
    if (s->key == key) return s->value.get();
  }
  return nullptr;
}

void Context::cancel() const { cancelState(state_); }

std::optional<Error> Context::err() const {
  {
    std::lock_guard lock(state_->mu);
    if (state_->canceled) return canceledError();
  }
  // Checked after the flag, so a context both cancelled and past its deadline reports
  // cancellation.
  if (state_->deadline && Clock::now() >= *state_->deadline) {
    return deadlineExceededError();
  }
  return std::nullopt;
}

Status Context::check() const {
  if (std::optional<Error> ended = err()) return fail(std::move(*ended));
  return {};
}

int Context::doneFd() const {
  std::lock_guard lock(state_->mu);
  // The flag is passed in because the signal of an earlier cancellation has already gone by.
  if (!state_->fd.valid()) state_->fd = os::EventFd::create(state_->canceled);
  return state_->fd.fd();
}

CancelCallback Context::onCancel(std::function<void()> fn) const {
  CancelCallback registration;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->canceled) {
      registration.id_ = state_->nextCallback++;
      state_->callbacks.emplace_back(registration.id_, std::move(fn));
      registration.state_ = state_;
      return registration;
    }
  }
  // Called after `mu` is released; the returned registration is empty and its `reset` does
  // nothing.
  fn();
  return registration;
}

void CancelCallback::reset() {
  if (!state_) return;
  auto* s = static_cast<Context::State*>(state_.get());
  bool found = false;
  {
    std::lock_guard lock(s->mu);
    found = std::erase_if(s->callbacks, [this](const auto& c) { return c.first == id_; }) > 0;
  }
  // Taken out by a cancellation: wait until the cancelling thread is done
  // running it.
  if (!found) std::lock_guard wait(s->running);
  state_.reset();
}

CancelCallback& CancelCallback::operator=(CancelCallback&& other) noexcept {
  if (this != &other) {
    // The old function is unregistered, or waited for, before this object takes over the other
    // registration.
    reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  return state_->deadline;
}

int Context::millisUntilDeadline() const {
  if (!state_->deadline) return -1;
  auto left = *state_->deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounding down would turn the last 0.4 ms into a timeout of 0 and make waits spin until the
  // deadline.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

Error contextErrorOr(const Context& ctx, std::string message) {
  return ctx.err().value_or(Error(std::move(message)));
}

}  // namespace varnu::base
