// Thumbnails: MakeThumbnail turns an image file into a small in-memory image, for display and
// for the thumbnail cache (encoded there with PNGImageToBytes, from png_encode.h). For a JPEG it
// takes the preview stored in the EXIF block, else a downscale by the scaling library; for
// other formats a full decode, a box reduction and a Mitchell-Netravali resample into a
// 120 x 120 box. Images above kThumbnailMaxPixels get ErrNoThumbnail, decided from the header
// alone. The rule calcThumbnailSize and the library binding are in epeg.h. Callable from any
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/epeg.h"
#include "imaging/image_decode.h"
#include "imaging/image_decode_exif.h"
#include "imaging/imaging_errors.h"
#include "imaging/png_encode.h"
#include "util/error.h"

namespace core::imaging {

// 25 x 1024 x 1024: the largest width x height for which a thumbnail is made.
inline constexpr int64_t kThumbnailMaxPixels = 26214400;
// Box side of the resampled and library-scaled thumbnails.
inline constexpr int kThumbnailBox = 120;
// JPEG quality asked of the scaling library.
inline constexpr int kThumbnailQuality = 75;

// One process-wide value, compared by identity.
inline constexpr ImagingError ErrNoThumbnail = ImagingError::Named("ErrNoThumbnail");

// Header first (open errors, ErrUnknownFormat, ErrNoThumbnail); then for a JPEG the EXIF
// preview, falling back to the library's thumbnail whatever went wrong, turned upright by the
// JPEG's EXIF orientation; for PNG and GIF the resample. Errors of the chosen method are
// returned unchanged.
util::Result<Image> MakeThumbnail(const std::string& path);

// The decoded EXIF preview at its stored size. Fails (without output) when there is none, when
// its header declares more than kThumbnailMaxPixels pixels, or when it does not decode.
util::Result<Image> ThumbnailByExif(const std::string& path);

// The scaling library's thumbnail (longer side at most 120, quality 75), decoded.
util::Result<Image> ThumbnailByEpeg(const std::string& path);

// The full decode (a GIF's first frame) fitted into the 120 x 120 box, never enlarged; an
// image that fits is returned as decoded. A large image is first box-reduced by an integer
// factor to no less than twice the box, then resampled. A failed decode prints "decode failed".
util::Result<Image> ThumbnailByResize(const std::string& path);

}  // namespace core::imaging
