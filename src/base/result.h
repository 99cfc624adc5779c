#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace gavelry {

// An expected failure, with a message a person can read, and where the
// caller acts on its kind, a code for that kind (empty when none).
struct Error {
  std::string message;
  std::string code = {};
  friend bool operator==(const Error &, const Error &) = default;
};

// A value or an Error. Failures that callers handle are values, not
// exceptions crossing layers; one left unread is a compile warning.
template <typename T> class [[nodiscard]] Result {
public:
  Result(T value) : data_(std::move(value)) {}
  Result(Error error) : data_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(data_); }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok()
  T &value() & { return std::get<T>(data_); }
  const T &value() const & { return std::get<T>(data_); }
  T &&value() && { return std::get<T>(std::move(data_)); }

  // REQUIRES: !ok()
  const Error &error() const { return std::get<Error>(data_); }

private:
  std::variant<T, Error> data_;
};

// Success, or an Error: the Result of work that gives back nothing. It has
// no conversion to bool, so a test for failure always reads `!status.ok()`.
class [[nodiscard]] Status {
public:
  Status() = default; // success
  Status(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }

  // REQUIRES: !ok()
  const Error &error() const { return *error_; }

  friend bool operator==(const Status &, const Status &) = default;

private:
  std::optional<Error> error_;
};

} // namespace gavelry
