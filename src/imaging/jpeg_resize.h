// jpgResizePreserveExif: a JPEG scaled through the scaling library (imaging/epeg.h) with its
// EXIF segment and its ICC profile segments carried over, for the target-size search of JPEG
// images. No state; callable from any thread.
#pragma once

#include <string>

#include "util/bytes.h"
#include "util/error.h"

namespace core::imaging {

// The JPEG at `input` scaled to exactly w x h (encoded at quality 100) with the source's EXIF
// segment and ICC profile segments (APP2 "ICC_PROFILE", in file order) carried over; written to
// `output` (mode 0666 less the umask) when `output` is not empty. Errors: opening or parsing the
// source, the resize, writing the output.
util::Result<util::Bytes> jpgResizePreserveExif(const std::string& input, const std::string& output,
                                                int w, int h);

}  // namespace core::imaging
