// Turning and mirroring decoded pixels as an EXIF orientation says (1 to 8), so that an image
// whose viewer would apply the tag can be given upright to a consumer that ignores it (an
// encoder, a thumbnail that carries no tag). The turns are exact: every pixel moves, none is
// resampled. No state; callable from any thread.
#pragma once

#include <string>

#include "imaging/image_decode.h"
#include "util/error.h"

namespace core::imaging {

// `image` as a viewer shows it under `orientation`: 2 mirrors left-right, 3 turns half way,
// 4 mirrors top-bottom, 5 transposes, 6 turns a quarter clockwise, 7 transverses, 8 turns a
// quarter counter-clockwise; 1 and any other value leave it as it is. Width and height swap
// for 5 to 8. Format and palette are kept; the corner goes to (0, 0).
Image Orient(const Image& image, int orientation);

// The EXIF orientation of the JPEG file at `path` (format/jpeg_orientation.h); 1 for a file
// that is no JPEG, has no EXIF orientation or cannot be read.
int FileOrientation(const std::string& path);

}  // namespace core::imaging
