// What a compression's result carries from the original input of the run, never from an
// intermediate: a PNG result the source's colour chunks (iCCP, sRGB, gAMA, cHRM), or, when the
// source's profile is grey and the result is not, its colours converted through that profile
// into sRGB and no colour chunk; a WebP result the source's RGB colour profile and its EXIF
// block (preview removed, orientation 1).
// JPEG results carry their metadata through the encoder. No state; callable from any thread.
#pragma once

#include <string>

#include "util/error.h"

namespace core::engine {

// Rewrites the file `result` with what it carries from the file `original`, judged by the
// contents of both. A result that is neither WebP nor a PNG made from a PNG is left alone, and
// so is a result with nothing to carry. Errors: a file that cannot be read or written, or a
// result that the container editor cannot read; metadata of the original that is damaged is
// logged and left out.
util::Error CarryMetadata(const std::string& original, const std::string& result);

}  // namespace core::engine
