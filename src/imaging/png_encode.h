// PNGImageToBytes: an image as the bytes of a PNG file, written with the encoder's default
// settings (or its fastest deflate, when asked). The file holds only IHDR, PLTE and tRNS where the
// image needs them (a palette; a palette entry that is not fully opaque), IDAT and IEND: no colour
// chunks. An image whose alpha is opaque everywhere is written without an alpha channel. An encoder
// error (an empty image, a palette above 256 entries) gives the error and no bytes. Callable from
// any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image_decode.h"
#include "util/error.h"

namespace core::imaging {

// How hard the deflate stream is worked: the default level, or level 1 for a file that is read
// once and removed (an encoder's intermediate), where time counts and size hardly does.
enum class PngEffort { kDefault, kFast };

util::Result<std::vector<uint8_t>> PNGImageToBytes(const Image& image,
                                                   PngEffort effort = PngEffort::kDefault);

}  // namespace core::imaging
