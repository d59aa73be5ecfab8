// The bytes of a UTF-8 path as the JPEG scaling library expects them. On Windows that is the
// GBK code page (936): the conversion runs over the whole path and stops at the first
// character it cannot convert, keeping the bytes made before it. Elsewhere file names are
// bytes and the path passes unchanged: converting it would break every non-ASCII name.
// Callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace core::platform {

std::string ScalingLibraryPath(std::string_view utf8_path);

}  // namespace core::platform
