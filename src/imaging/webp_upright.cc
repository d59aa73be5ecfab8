/*
 * Decides whether a source can go to the WebP tool as stored and, if not, decodes it, converts its
 * colours, turns it upright and passes on a temporary PNG. CompressWebpUpright drives this:
 * NeedsUprightPixels selects the route, UprightPixels produces the image, and CompressWebp runs on
 * either file. The predicates answer from the header, profile and orientation without decoding
 * pixels. UprightPixels reads the same facts again, so the file must not change between the calls.
 */
#include "imaging/webp_upright.h"

#include <utility>

#include "format/detect_format.h"
#include "format/icc_profile.h"
#include "format/jpg_chunks.h"
#include "format/png_colour.h"
#include "imaging/color_convert.h"
#include "imaging/compress_webp.h"
#include "imaging/intermediate_file.h"
#include "imaging/orientation.h"
#include "util/file.h"
#include "util/log.h"

namespace core::imaging {
namespace {

// The embedded profile of the JPEG or PNG at `path`, or nothing (none, or it does not read).
std::vector<uint8_t> EmbeddedProfile(format::ImageFormat source, const std::string& path) {
  // A failure to open, read or parse yields an empty profile, the same as having none, so a
  // damaged profile never stops a conversion.
  if (source == format::ImageFormat::kJpg) {
    auto [file, err] = util::OpenStreamForReading(path);
    if (err) return {};
    format::FileReadSeeker reader(file.get());
    auto chunks = format::ParseJPGChunksFromReader(reader);
    if (chunks.err) return {};
    return format::JpegIccProfile(chunks.value).value;
  }
  if (source == format::ImageFormat::kPng) {
    auto bytes = util::ReadWholeFile(path);
    if (bytes.err) return {};
    return format::PngIccProfile(bytes.value).value;
  }
  return {};
}

// That profile when its colour space is grey, which a WebP cannot carry; else empty.
std::vector<uint8_t> GreyProfile(format::ImageFormat source, const std::string& path) {
  std::vector<uint8_t> profile = EmbeddedProfile(source, path);
  // Callers take emptiness as the answer, so a missing profile and one of another colour space
  // look alike to them.
  if (format::IccColourSpace(profile) != "GRAY") return {};
  return profile;
}

}  // namespace

bool NeedsSrgbPixels(format::ImageFormat source, const std::string& path) {
  if (source != format::ImageFormat::kJpg && source != format::ImageFormat::kPng) return false;
  // The header is read before the profile: a file with an unreadable header gives false even if a
  // grey profile could be found in it.
  auto config = readDecodeConfig(path);
  if (config.err) return false;
  if (!GreyProfile(source, path).empty()) return true;
  return source == format::ImageFormat::kJpg && config.value.ink;
}

bool NeedsUprightPixels(format::ImageFormat source, const std::string& path) {
  if (NeedsSrgbPixels(source, path)) return true;
  // Only a JPEG is asked for its orientation; a PNG is settled by the colour check above.
  if (source != format::ImageFormat::kJpg || readDecodeConfig(path).err) return false;
  return FileOrientation(path) != 1;
}

util::Result<Image> UprightPixels(format::ImageFormat source, const std::string& path) {
  auto config = readDecodeConfig(path);
  if (config.err) return {{}, config.err};
  util::Result<Image> pixels;
  if (config.value.ink) {
    auto ink = openCmykImage(path);
    if (ink.err) return {{}, ink.err};
    pixels = CmykToSrgb(ink.value);
  } else {
    pixels = openImage(path);
  }
  if (pixels.err) return pixels;
  if (const std::vector<uint8_t> grey = GreyProfile(source, path); !grey.empty()) {
    auto converted = ConvertToSrgb(grey, pixels.value);
    if (converted.err) {
      // A profile that cannot be applied is not fatal. The result keeps the decoded pixels and is
      // still turned below.
      util::LogWarn("{}: the pixels go to the encoder as stored", converted.err.Text());
    } else {
      pixels = std::move(converted);
    }
  }
  // Any source but a JPEG counts as upright, which matches the test in NeedsUprightPixels.
  const int orientation = source == format::ImageFormat::kJpg ? FileOrientation(path) : 1;
  if (orientation == 1) return pixels;
  return {Orient(pixels.value, orientation), {}};
}

util::Result<std::vector<uint8_t>> CompressWebpUpright(
    const ToolRunner& tools, const util::TempRecords& records, format::ImageFormat source,
    const std::string& inputPath, const std::string& outputPath, bool lossless) {
  if (!NeedsUprightPixels(source, inputPath)) {
    return CompressWebp(tools, source, inputPath, outputPath, lossless);
  }
  auto pixels = UprightPixels(source, inputPath);
  if (pixels.err) return {{}, pixels.err};
  // The local object has to outlive the CompressWebp call, which reads the file by its path.
  auto intermediate = IntermediateFile::Write(pixels.value, records);
  if (intermediate.err) return {{}, intermediate.err};
  // The decoded pixels are not needed while the tool runs.
  pixels.value = Image();
  // The format passed is that of the intermediate, not of the source: a JPEG arrives here as a
  // PNG.
  auto r = CompressWebp(tools, format::ImageFormat::kPng, intermediate.value.path(), outputPath,
                        lossless);
  // The caller never saw the temporary path, so the error text is made to name the input.
  return {std::move(r.value), NamingInstead(r.err, intermediate.value.path(), inputPath)};
}

}  // namespace core::imaging
