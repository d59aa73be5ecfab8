// Decoding of the gzip streams the build embeds (the placeholder picture, the web page).
// Callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "util/error.h"

namespace core::host {

// The whole gzip stream `in` decompressed. Errors: a damaged stream, or a decoded length
// other than `size` (which also bounds the memory taken).
util::Result<std::string> Gunzip(std::span<const unsigned char> in, int64_t size);

}  // namespace core::host
