// The embedded ICC colour profile of a JPEG or PNG file, as the profile's own bytes: JPEG
// splits it over APP2 "ICC_PROFILE" segments, PNG deflates it into its iCCP chunk. No state;
// callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "format/jpg_chunks.h"
#include "util/error.h"

namespace core::format {

// The most profile bytes taken from one file; see icc_profile.cc for the reason.
inline constexpr size_t kMaxIccProfileSize = 16u << 20;

// The APP2 segments whose payload starts "ICC_PROFILE" NUL, then a sequence number (from 1)
// and the segment count, joined in sequence order. Empty without such segments. Errors: a
// count that differs between segments, a number that is 0, above the count, repeated or
// missing.
util::Result<std::vector<uint8_t>> JpegIccProfile(const JPGChunks& chunks);

// Whether `chunk` is an APP2 segment that starts "ICC_PROFILE" NUL (one piece of a profile).
bool IsJpegIccSegment(const JPGChunk& chunk);
// Whether `chunks` hold such a segment.
bool HasJpegIccSegments(const JPGChunks& chunks);

// Puts copies of the ICC segments of `from`, in file order, into `to` behind its leading SOI,
// APP0 and APP1 segments (JFIF and EXIF come first), after removing `to`'s own ICC segments.
// `from` without ICC segments leaves `to` as it is.
void CopyJpegIccSegments(const JPGChunks& from, JPGChunks& to);

// The iCCP chunk before the first IDAT, inflated: its data is a name of 1 to 79 bytes, a NUL,
// the compression method 0 and a zlib stream. Empty without one. Errors: a chunk that does
// not have that form, a damaged stream, or a profile above kMaxIccProfileSize.
util::Result<std::vector<uint8_t>> PngIccProfile(std::span<const uint8_t> png);

}  // namespace core::format
