// The WebP converter for a source as a viewer shows it. cwebp writes a JPEG's stored pixels and
// reads no EXIF orientation, it cannot read CMYK or YCCK at all, and a WebP cannot carry a
// grey profile: such a JPEG, or a PNG with a grey profile, is decoded here, turned upright,
// converted to sRGB (imaging/color_convert.h) and handed to cwebp as one lossless intermediate
// (imaging/intermediate_file.h). Every other source goes to CompressWebp as it is. The tool's
// command line is the same either way. Callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/detect_format.h"
#include "imaging/execute.h"
#include "imaging/image_decode.h"
#include "util/error.h"
#include "util/temp_record.h"

namespace core::imaging {

// Whether the file at `path`, detected as `source`, must reach an RGB encoder as decoded
// pixels: a JPEG whose EXIF orientation is 2 to 8, or stored as CMYK or YCCK, or a JPEG or PNG
// with a grey profile. False for anything else, also for a file whose header does not read
// (the encoder then reports on it).
bool NeedsUprightPixels(format::ImageFormat source, const std::string& path);

// The part of NeedsUprightPixels that no encoder can take as stored: a JPEG stored as CMYK or
// YCCK, or a JPEG or PNG with a grey profile. An encoder that turns an EXIF orientation into
// its own container's rotation takes every other source directly.
bool NeedsSrgbPixels(format::ImageFormat source, const std::string& path);

// The JPEG or PNG at `path` as shown: decoded, CMYK and YCCK converted to sRGB (through the
// embedded profile, else by formula), grey pixels with a grey profile converted through it
// (RGB; a profile that lcms2 refuses is logged and the pixels stay as stored), then a JPEG
// turned by its EXIF orientation. Grey without a profile stays grey. Errors: the decoder's.
util::Result<Image> UprightPixels(format::ImageFormat source, const std::string& path);

// CompressWebp of `inputPath` (detected as `source`), or of its upright intermediate when
// NeedsUprightPixels. The intermediate is recorded with `records` and gone when this returns;
// an error text that names it names `inputPath` instead. Errors: CompressWebp's, the
// decoder's, the intermediate's.
util::Result<std::vector<uint8_t>> CompressWebpUpright(
    const ToolRunner& tools, const util::TempRecords& records, format::ImageFormat source,
    const std::string& inputPath, const std::string& outputPath, bool lossless);

}  // namespace core::imaging
