// Error: a cheap shared handle to an immutable error text. An empty handle means "no error".
// Error kinds are process-wide constants compared by identity (err == errorFormatNotSupported);
// two errors made separately are different even when their texts are equal.
// Safe to copy and compare from any thread. An Error or a Result returned from a call must be
// used; one dropped on purpose says so with IgnoreError() and a short comment giving the reason.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace core::util {

class [[nodiscard]] Error {
 public:
  Error() = default;

  // A new error with its own identity.
  static Error New(std::string text) {
    return Error(std::make_shared<const std::string>(std::move(text)));
  }

  explicit operator bool() const { return text_ != nullptr; }
  bool ok() const { return text_ == nullptr; }

  // The error's text; empty for "no error".
  const std::string& Text() const;

  // Drops this error on purpose: the call site has nothing to do with it (it is logged already,
  // or a later step reports the failure that matters). Does nothing.
  void IgnoreError() const {}

  // Identity, not text: two kinds with equal texts stay apart.
  friend bool operator==(const Error& a, const Error& b) { return a.text_ == b.text_; }

 private:
  explicit Error(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
  std::shared_ptr<const std::string> text_;
};

// An error with the text of errno (strerror), prefixed by `what` and ": " when `what` is not empty.
Error ErrnoError(std::string_view what, int err);

// A value and an error together, as the operations of this system return them.
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error err;

  // Drops this result, value and error, on purpose; see Error::IgnoreError. Does nothing.
  void IgnoreError() const {}
};

}  // namespace core::util
