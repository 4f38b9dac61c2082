// Result<T, E>: the value of a fallible operation, or its error. Errors are
// values in this project; nothing throws across a library boundary.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace trevanix::core {

// Keeps success and failure apart by position, not type: a plain T converts to a success, while an
// error must arrive wrapped in Err, so T and E may be the same type. Callers test ok() before
// taking value() or error(), since each accessor asserts its own side.
template <class E>
struct Err {
  E value;
};

// Decay stores the error by value: err("bad") makes an Err<const char*>, which the converting
// constructor below turns into a Result whose E is std::string.
template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Err<E> e) : v_(std::in_place_index<1>, std::move(e.value)) {}  // NOLINT
  template <class G>
    requires(!std::is_same_v<G, E> && std::is_constructible_v<E, G>)
  Result(Err<G> e) : v_(std::in_place_index<1>, E(std::move(e.value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  // Moving the value out leaves the variant's index at 0, so ok() stays true afterwards.
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  // With no && overload, dereferencing an rvalue Result binds here and gives a const reference;
  // std::move(r).value() moves instead.
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // Success is the absence of an error, so a default-constructed result is ok.
  Result() = default;
  Result(Err<E> e) : e_(std::move(e.value)) {}  // NOLINT
  template <class G>
    requires(!std::is_same_v<G, E> && std::is_constructible_v<E, G>)
  Result(Err<G> e) : e_(E(std::move(e.value))) {}  // NOLINT

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  E& error() & { assert(!ok()); return *e_; }
  const E& error() const& { assert(!ok()); return *e_; }
  E&& error() && { assert(!ok()); return std::move(*e_); }

 private:
  std::optional<E> e_;
};

}  // namespace trevanix::core
