// Expected failures travel as values; the binding turns them into the right
// Python exception. Invariant failures throw instead.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace tarnwick {

enum class ErrorKind { Value, Memory };

struct Error {
  ErrorKind kind = ErrorKind::Value;
  std::string message;
};

// A caller's mistake that only shows deep inside native work: a value field
// or lookup table too short for what it is used for, an image whose pixels do
// not match its size, font data that cannot be read. Thrown where it is found
// (often inside pool tasks, several layers below the entry point) rather than
// returned through every layer; the binding raises it as ValueError with the
// same text, so `except Exception` catches it. Invariant failures throw
// anything else.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <typename T>
class Expected {
 public:
  Expected(T value) : v_(std::move(value)) {}
  Expected(Error error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Refuses output grids over 4e9 bytes with a message naming what and its shape.
std::optional<Error> check_alloc(const std::string& what, const std::string& shape, double bytes);

}  // namespace tarnwick
