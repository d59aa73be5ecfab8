// Animations are never flattened: every tool chain for PNG keeps one frame, so an animated PNG
// is refused before anything is done to it. No state; callable from any thread.
#pragma once

#include <string>

#include "format/detect_format.h"
#include "util/error.h"

namespace core::engine {

// errorFormatNotSupported when `format` is kPng and the file at `path` is an animated PNG
// (format/apng.h); otherwise none. A file that cannot be read is left to the tools to report.
util::Error RefuseAnimation(format::ImageFormat format, const std::string& path);

}  // namespace core::engine
