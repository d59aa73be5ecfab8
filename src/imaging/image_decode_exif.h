// GetThumbnail: the JPEG preview stored in the EXIF block of a JPEG file, read with libexif
// (the one place that drives it). Only the file's first APP1 segment counts: its payload must
// begin with "Exif" and two NUL bytes, else there is no preview. The preview is the byte
// range that IFD1's tags JPEGInterchangeFormat (513) and JPEGInterchangeFormatLength (514)
// name, offset and length inside the TIFF block. Callable from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "util/error.h"

namespace core::imaging {

// `file` is open and positioned at the start of the file; it is read, not closed. Errors: not
// a JPEG file, a damaged segment, no APP1 segment before the image data, a first APP1 that is
// not EXIF, no preview in the block.
util::Result<std::vector<uint8_t>> GetThumbnail(std::FILE* file);

namespace internal {

// The preview inside one APP1 payload ("Exif\0\0" and the TIFF block).
util::Result<std::vector<uint8_t>> ExifPreview(std::span<const uint8_t> payload);

}  // namespace internal
}  // namespace core::imaging
