// Result<T>: a value or an Error. A small std::expected work-alike of our own,
// because the standard one is unavailable to the clang we fuzz with.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace varnu::base {

class Error;

// The error side of a Result, as returned by fail() and passed on by VARNU_TRY.
template <class E>
class UnexpectedOf {
 public:
  explicit UnexpectedOf(E e) : error_(std::move(e)) {}
  E& error() & { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

// The variant's index tells the two sides apart: 0 is the value, 1 the error. Building by index
// keeps this clear even when T and E are the same type.
template <class T, class E>
class [[nodiscard]] BasicResult {
 public:
  // Leaves out BasicResult itself, so copies and moves reach their own constructors, and
  // UnexpectedOf, so a failure never becomes a value when T could be built from one.
  template <class U = T,
            std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                 !std::is_same_v<std::decay_t<U>, BasicResult> &&
                                 !std::is_same_v<std::decay_t<U>, UnexpectedOf<E>>,
                             int> = 0>
  BasicResult(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  BasicResult(UnexpectedOf<E> u) : v_(std::in_place_index<1>, std::move(u).error()) {}

  bool has_value() const { return v_.index() == 0; }
  // Tells success, not the value: a result holding false still tests true.
  explicit operator bool() const { return has_value(); }

  // The assert goes away under NDEBUG; std::get then throws std::bad_variant_access on a failed
  // result.
  T& value() & { return check(), std::get<0>(v_); }
  const T& value() const& { return check(), std::get<0>(v_); }
  T&& value() && { return check(), std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // The move is needed because *this is an lvalue here and would pick the & overload.
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

  // Needs a failed result; on a successful one std::get throws.
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  void check() const { assert(has_value() && "value() of a failed Result"); }
  std::variant<T, E> v_;
};

// With no value to keep, success is the absence of an error, so a default-constructed result, as
// from return {}, means success.
template <class E>
class [[nodiscard]] BasicResult<void, E> {
 public:
  BasicResult() = default;
  BasicResult(UnexpectedOf<E> u) : e_(std::move(u).error()) {}

  bool has_value() const { return !e_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(has_value()); }

  // Call only when has_value() is false: dereferencing an empty optional is undefined.
  E& error() & { return *e_; }
  const E& error() const& { return *e_; }
  E&& error() && { return std::move(*e_); }

 private:
  std::optional<E> e_;
};

}  // namespace varnu::base
