// The EXIF block a converted image carries: the source's TIFF block with its preview (IFD1)
// removed as for a JPEG result, and its orientation set to 1, since the result's pixels are
// stored as they are shown. No state; callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "format/jpg_chunks.h"
#include "util/error.h"

namespace core::format {

// Sets IFD0's Orientation entry (tag 0x0112, a SHORT) to 1 in place; a block without one is
// left as it is. Errors: a TIFF block that does not parse.
util::Error SetExifOrientationToOne(std::span<uint8_t> tiff);

// A copy of the TIFF block `tiff` without its preview and with orientation 1. A block whose
// preview cannot be removed safely keeps it (see format/exif_thumbnail.h). Errors: a TIFF
// block that does not parse; nothing is returned then.
util::Result<std::vector<uint8_t>> CarriedExifTiff(std::span<const uint8_t> tiff);

// A copy of the TIFF block `tiff` without its preview, its orientation as it was (for an
// encoder that turns the orientation into its own container's rotation). Errors: a TIFF block
// that does not parse; nothing is returned then.
util::Result<std::vector<uint8_t>> ExifTiffWithoutPreview(std::span<const uint8_t> tiff);

// The TIFF block of the first "Exif" APP1 segment of `chunks` (the payload after "Exif" and
// two NULs), or an empty view.
std::span<const uint8_t> JpegExifTiff(const JPGChunks& chunks);

}  // namespace core::format
