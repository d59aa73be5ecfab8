// The AVIF converter: avifenc for a JPEG or PNG source, with the source shown as a viewer
// shows it. A source avifenc can read as stored goes to it directly: it reads the ICC profile
// itself and turns the EXIF orientation it is given into the file's rotation and mirroring. A
// CMYK or YCCK JPEG, or a source with a grey profile, goes as the upright sRGB intermediate
// of the WebP converter (imaging/webp_upright.h). Metadata go in through the tool's own flags,
// never by editing its output: no XMP, and the source's EXIF block without its preview (its
// orientation 1 when the pixels were made upright) from a private temporary file. Stateless;
// may run for several images at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/detect_format.h"
#include "imaging/execute.h"
#include "util/error.h"
#include "util/temp_record.h"

namespace core::imaging {

// The encoder's settings that the result's size and quality depend on.
struct AvifSettings {
  int cqLevel = 0;  // constant quality level of the AV1 encoder, 0 (lossless) to 63
  int speed = 0;    // encoder speed, 0 (slowest) to 10
};

// The settings every AVIF conversion uses, chosen by measurement over the test photos
// (bench/avif_settings.cc; the table and the goals are in docs/AVIF.md). Provisional: chosen
// with a stand-in for the perceptual score, to be chosen again with it.
inline constexpr AvifSettings kAvifSettings{.cqLevel = 29, .speed = 8};

// What the command line depends on besides the settings.
struct AvifInput {
  std::string path;      // the file avifenc reads: the source or its intermediate
  bool grey = false;     // one channel (alpha aside): written 4:0:0, else 4:2:0
  bool deep = false;     // 16 bits per sample: written at 12 bits, else at 8
  std::string exifPath;  // the EXIF block to carry; empty for none
};

// avifenc's arguments (after the program name) for `input` written to `outputPath`.
std::vector<std::string> AvifencArgs(const AvifSettings& settings, const AvifInput& input,
                                     const std::string& outputPath);

// The facts of the JPEG or PNG file at `path` that AvifencArgs needs (`exifPath` left empty).
// A file whose header does not read counts as 8-bit colour (avifenc then reports on it).
AvifInput DescribeAvifInput(format::ImageFormat source, const std::string& path);

// Writes `inputPath` (detected as `source`) as AVIF to `outputPath` with `settings`. The
// intermediate and the EXIF file are recorded with `records` and gone when this returns; an
// error text that names one of them names `inputPath` instead. Errors: "unsupported format for
// avif compressions" for a source other than JPEG or PNG (no tool runs), the decoder's or the
// temporary files', or the tool's with "avifenc: " in front of its text; a cancelled run gives
// util::CancelledError().
util::Result<std::vector<uint8_t>> CompressAvif(const ToolRunner& tools,
                                                const util::TempRecords& records,
                                                format::ImageFormat source,
                                                const std::string& inputPath,
                                                const std::string& outputPath,
                                                const AvifSettings& settings = kAvifSettings);

}  // namespace core::imaging
