// PNGImageToBytes: an image as the bytes of a PNG file, written with the encoder's default
// settings. The file holds only IHDR, PLTE and tRNS where the image needs them (a palette; a
// palette entry that is not fully opaque), IDAT and IEND: no colour chunks. An image whose
// alpha is opaque everywhere is written without an alpha channel. An encoder error (an empty
// image, a palette above 256 entries) gives the error and no bytes. Callable from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image_decode.h"
#include "util/error.h"

namespace core::imaging {

util::Result<std::vector<uint8_t>> PNGImageToBytes(const Image& image);

}  // namespace core::imaging
