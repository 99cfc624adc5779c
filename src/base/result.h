#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace gavelry {

// The kinds of failure that some caller acts on; the others are kOther and
// only their message matters.
enum class ErrorKind {
  kOther,
  kDiskFull,        // no space left (or over quota) where the store writes
  kReadOnly,        // the store's file or folder cannot be written
  kStoreBusy,       // another program is using the store's database
  kStoreDamaged,    // the store's file is not a database it can read
  kStoreMoved,      // the batch file was removed or replaced while open
  kStoreMissing,    // the batch file is not there, but a backup of a batch is
  kPhotoDamaged,    // a stored photo's bytes no longer match their hash
  kLockHeld,        // another process holds the lock
  kStoreRefused,    // the store would not take what was handed to it
  kTimedOut,        // no connection or no answer in time
  kAnswerTooLarge,  // an answer's body over the transport's limit
  kHeadersTooLarge, // an answer's headers over kMaxAnswerHeaderBytes
  kEmptyAnswer,     // a model answered with nothing
  kNoServer,        // nothing answers at the address (no such host, connection refused)
  kUntrustedCertificate, // the server's TLS certificate is not trusted
  kKeyringUnavailable,   // no keyring (Secret Service) answers
  kKeyringLocked,        // the keyring stayed locked: its user did not unlock it
};

// An expected failure, with a message a person can read, and where the
// caller acts on it, its kind.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kOther;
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
