/*
 * Refuses animated PNGs; other formats return before the file is opened, so the cost of probing
 * falls on PNG alone.
 */
#include "engine/single_frame.h"

#include "engine/error_kinds.h"
#include "format/apng.h"

namespace core::engine {

util::Error RefuseAnimation(format::ImageFormat format, const std::string& path) {
  if (format != format::ImageFormat::kPng) return {};
  auto animated = format::IsAnimatedPngFile(path);
  return !animated.err && animated.value ? errorFormatNotSupported : util::Error();
}

}  // namespace core::engine
