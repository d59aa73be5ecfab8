// The imaging layer's named error kinds, in one table (util/error_kind.h). Each handle is
// declared beside the code that returns it, with its contract. Callable from any thread.
#pragma once

#include "util/error_kind.h"

namespace core::imaging {

inline constexpr util::ErrorEntry kImagingErrors[] = {
    {"ErrNoThumbnail", "image should not produce thumbnail"},
    {"ErrUnknownFormat", "unknown image format"},
    {"ErrNotCmyk", "jpeg: not a CMYK or YCCK image"},
};

using ImagingError = util::ErrorKind<kImagingErrors>;

}  // namespace core::imaging
