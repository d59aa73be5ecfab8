// The format layer's named error kinds, in one table (util/error_kind.h). Each handle is
// declared beside the code that returns it, with its contract. Callable from any thread.
#pragma once

#include "util/error_kind.h"

namespace core::format {

inline constexpr util::ErrorEntry kFormatErrors[] = {
    {"ErrInvalidChunkStart", "invalid chunk start"},
    {"ErrEndOfInput", "EOF"},
    {"ErrInvalidChunkLength", "invalid chunk length"},
    {"kErrTooManySegments", "more than 65536 segments"},
    {"ErrPNGChunkLength", "LEN ERROR"},
    {"ErrPNGTypeTooLong", "type too long"},
    {"ErrPNGTypeTooShort", "type too short"},
    {"kErrTiffShort", "tiff length < 8"},
    {"kErrNotTiff", "not tiffBuf"},
    {"kErrExifShort", "exif segment shorter than 6 bytes"},
};

using FormatError = util::ErrorKind<kFormatErrors>;

}  // namespace core::format
