// A layer's named error kinds: one constant-initialised table of (name, text) per layer, and
// handles taken from it by name at compile time, so a handle and its text cannot drift apart
// and a name missing from the table does not compile. A handle converts to its kind's single
// util::Error, compared by identity:
//   if (err == errorFormatNotSupported) ...    return errorNoBackup;
// The errors of a table are built together on first use (from any thread, exactly once) and
// never destroyed: threads may still report errors while the process exits.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "util/error.h"

namespace core::util {

struct ErrorEntry {
  std::string_view name;  // the handle's name in the code
  std::string_view text;  // the text users and peers see
};

// `Table` is a layer's constexpr array of ErrorEntry with static storage.
template <const auto& Table>
class ErrorKind {
 public:
  // The kind called `name` in Table. Evaluated at compile time; a name the table lacks is an
  // error there.
  static consteval ErrorKind Named(std::string_view name) {
    for (size_t i = 0; i < std::size(Table); ++i) {
      if (Table[i].name == name) return ErrorKind(i);
    }
    throw "an error kind that its layer's table does not name";
  }

  // Builds every kind of the table now; start-up calls it so that none is built under load.
  static void BuildAll() { All(); }

  const Error& error() const { return All()[index_]; }
  operator const Error&() const { return error(); }  // NOLINT: a kind is an Error
  const std::string& Text() const { return error().Text(); }

 private:
  explicit constexpr ErrorKind(size_t index) : index_(index) {}

  static const Error* All() {
    static const Error* const all = [] {
      auto* errors = new Error[std::size(Table)];
      for (size_t i = 0; i < std::size(Table); ++i) {
        errors[i] = Error::New(std::string(Table[i].text));
      }
      return errors;
    }();
    return all;
  }

  size_t index_;
};

}  // namespace core::util
