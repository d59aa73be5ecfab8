/*
 * Builds the format, imaging and engine kind tables in turn, and makes errors with a size in their
 * text.
 */
#include "engine/error_kinds.h"

#include <fmt/format.h>

#include "format/format_errors.h"
#include "imaging/imaging_errors.h"

namespace core::engine {

void InitErrorKinds() {
  format::FormatError::BuildAll();
  imaging::ImagingError::BuildAll();
  ErrorKind::BuildAll();
}

util::Error errorWithSize(const util::Error& err, int32_t size) {
  return util::Error::New(fmt::format("{},{}", err.Text(), size));
}

}  // namespace core::engine
