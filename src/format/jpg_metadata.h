// Which metadata a parsed JPEG carries, for people who want to know before they compress: an
// EXIF block, a preview picture inside it (IFD1), XMP and an ICC colour profile. Reads only;
// no state; the segments belong to the calling thread.
#pragma once

#include "format/jpg_chunks.h"

namespace core::format {

struct JpegMetadata {
  bool exif = false;         // an APP1 segment with the key "Exif"
  bool exifPreview = false;  // that block's TIFF chain reaches IFD1 (the preview's directory)
  bool xmp = false;          // an XMP segment (IsXmpChunk)
  bool icc = false;          // an APP2 segment holding an ICC profile ("ICC_PROFILE" and NUL)
};

// A damaged EXIF block counts as EXIF without a preview.
JpegMetadata DescribeJpegMetadata(const JPGChunks& chunks);

}  // namespace core::format
