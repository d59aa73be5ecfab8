/*
 * Reads an error's text and builds errors from errno values.
 */
#include "util/error.h"

#include <cstring>

namespace core::util {

const std::string& Error::Text() const {
  // Static because Text returns a reference that must outlive the call.
  static const std::string kEmpty;
  return text_ ? *text_ : kEmpty;
}

Error ErrnoError(std::string_view what, int err) {
  std::string text(what);
  if (!text.empty()) text += ": ";
  text += std::strerror(err);
  return Error::New(std::move(text));
}

}  // namespace core::util
