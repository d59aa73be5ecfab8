// The format of an image by its first bytes, never by its name: "jpg" (FF D8), "bmp" ("BM"),
// "png" (89 "PNG"), "gif" ("GIF8"), or the empty text. Only those bytes are looked at.
// No state; callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace core::format {

// Tests the signatures in the order jpg, bmp, png, gif; the first that the bytes begin with
// wins. The empty text when none matches.
std::string DetectBytesFormat(std::span<const uint8_t> bytes);
std::string DetectBytesFormat(std::string_view bytes);

// Reads up to 4 bytes from the start of the file at `path`. Only a failed open is an error
// (logged as a warning "!!!DetectFileFormat <error>"); fewer than 4 bytes, for whatever reason,
// give the empty text and no error.
util::Result<std::string> DetectFileFormat(const std::string& path);

}  // namespace core::format
