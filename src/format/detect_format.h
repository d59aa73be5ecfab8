// What a file holds, judged by its first bytes (its magic numbers), never by its name: the
// image format the engine works on, and the content type a served file is sent with. No
// state; callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace core::format {

// An image format as the engine tells them apart. Detection yields kJpg, kBmp, kPng, kGif or
// kUnknown; kWebp and kAvif name what a conversion writes.
enum class ImageFormat { kUnknown, kJpg, kBmp, kPng, kGif, kWebp, kAvif };

// The format's name in messages and on the wire: "jpg", "bmp", "png", "gif", "webp", "avif",
// and the empty text for kUnknown.
std::string_view FormatName(ImageFormat format);

// kJpg (FF D8), kBmp ("BM"), kPng (89 "PNG"), kGif ("GIF8"), or kUnknown. Tests the signatures
// in the order jpg, bmp, png, gif; the first that the bytes begin with wins.
ImageFormat DetectBytesFormat(std::span<const uint8_t> bytes);
ImageFormat DetectBytesFormat(std::string_view bytes);

// The decoder that fits bytes beginning with `head`, judged by the whole signature: kJpg
// (FF D8), kPng (the 8 bytes 89 "PNG" 0D 0A 1A 0A), kGif ("GIF87a" or "GIF89a"), or kUnknown.
// Stricter than DetectBytesFormat, which looks at no more than 4 bytes.
ImageFormat DetectDecodableFormat(std::span<const uint8_t> head);

// Reads up to 4 bytes from the start of the file at `path`. Only a failed open is an error
// (logged as a warning "!!!DetectFileFormat <error>"), and so is anything but a regular file
// (util::OpenForReading); fewer than 4 bytes, for whatever reason, give kUnknown and no error.
util::Result<ImageFormat> DetectFileFormat(const std::string& path);

// The content type of a file that begins with `head` (its first 512 bytes count): the image
// signatures "image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp",
// "image/x-icon", else "text/plain; charset=utf-8" unless a control byte marks it binary
// ("application/octet-stream").
std::string DetectContentType(std::string_view head);

}  // namespace core::format
