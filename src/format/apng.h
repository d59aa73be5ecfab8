// Whether a PNG file is animated: an animation control chunk (acTL) before the first image
// data chunk (IDAT) that declares two or more frames. Tools that keep one frame must not be
// given such a file. No state; callable from any thread.
#pragma once

#include <string>

#include "format/jpg_chunks.h"
#include "util/error.h"

namespace core::format {

// Reads chunk headers from the current position of `r`, which stands just behind the 8-byte
// signature, skipping every chunk's data but acTL's. False when IDAT, IEND or the end of the
// input comes first, or the acTL declares fewer than 2 frames; errors only from reading.
util::Result<bool> IsAnimatedPng(ReadSeeker& r);

// The same for the file at `path`, from its first byte (the signature is skipped, not checked).
util::Result<bool> IsAnimatedPngFile(const std::string& path);

}  // namespace core::format
