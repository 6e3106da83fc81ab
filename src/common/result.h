// Result<T>: a value or an error, in the manner of std::expected (which C++20 lacks).
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace nl {

// The usual error: one line of English text without a final full stop.
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, E> state_;
};

// Success without a value: Result<Ok>; `return Ok{};`.
struct Ok {
  friend bool operator==(Ok, Ok) = default;
};

}  // namespace nl
