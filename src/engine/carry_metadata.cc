#include "engine/carry_metadata.h"

#include <span>
#include <vector>

#include "format/detect_format.h"
#include "format/exif_carry.h"
#include "format/icc_profile.h"
#include "format/jpg_chunks.h"
#include "format/png_colour.h"
#include "format/png_layout.h"
#include "format/webp_container.h"
#include "imaging/color_convert.h"
#include "imaging/image_decode.h"
#include "imaging/png_encode.h"
#include "util/bytes.h"
#include "util/file.h"
#include "util/log.h"

namespace core::engine {
namespace {

// PNG colour types with one grey channel (grey, grey with alpha); the others are colour.
bool IsGreyPngColourType(uint8_t type) { return type == 0 || type == 4; }
constexpr uint8_t kPngPaletteType = 3;

bool IsWebp(std::span<const uint8_t> b) {
  return b.size() >= 12 && std::equal(b.begin(), b.begin() + 4, "RIFF") &&
         std::equal(b.begin() + 8, b.begin() + 12, "WEBP");
}

// The original's profile and EXIF block as a WebP result carries them: only an RGB profile
// fits a WebP (a grey or CMYK one describes pixels the encoder no longer has).
struct WebpMetadata {
  util::Bytes icc;
  util::Bytes exif;
};

util::Bytes FitRgbProfile(util::Result<util::Bytes> profile) {
  if (profile.err) {
    util::LogWarn("colour profile left out: {}", profile.err.Text());
    return {};
  }
  if (profile.value.empty()) return {};
  const std::string space = format::IccColourSpace(profile.value);
  if (space != "RGB ") {
    util::LogInfo("colour profile of space \"{}\" not carried to WebP", space);
    return {};
  }
  return std::move(profile.value);
}

util::Bytes CarriedExif(std::span<const uint8_t> tiff) {
  if (tiff.empty()) return {};
  auto [out, err] = format::CarriedExifTiff(tiff);
  if (err) util::LogWarn("EXIF left out: {}", err.Text());
  return out;
}

WebpMetadata WebpMetadataOf(const util::Bytes& original) {
  WebpMetadata m;
  const format::ImageFormat format = format::DetectBytesFormat(original);
  if (format == format::ImageFormat::kJpg) {
    auto chunks = format::ParseJPGChunks(original);
    if (chunks.err) return m;
    m.icc = FitRgbProfile(format::JpegIccProfile(chunks.value));
    m.exif = CarriedExif(format::JpegExifTiff(chunks.value));
  } else if (format == format::ImageFormat::kPng) {
    m.icc = FitRgbProfile(format::PngIccProfile(original));
    for (const format::PngChunkView& c : format::ListPngChunks(original).chunks) {
      if (c.type == "eXIf") {
        m.exif = CarriedExif(c.data);
        break;
      }
    }
  }
  return m;
}

util::Error CarryToWebp(const util::Bytes& original, const std::string& resultPath,
                        const util::Bytes& result) {
  const WebpMetadata m = WebpMetadataOf(original);
  if (m.icc.empty() && m.exif.empty()) return {};
  auto [out, err] = format::AddWebpMetadata(result, m.icc, m.exif);
  if (err) return err;
  return util::WriteWholeFile(resultPath, out);
}

// The palette entries of `png` converted through the grey `profile` into sRGB, in place.
util::Result<util::Bytes> PaletteToSrgb(const util::Bytes& profile, const util::Bytes& png) {
  const std::span<const uint8_t> entries = format::PngPaletteEntries(png);
  imaging::Image palette;
  palette.format = imaging::PixelFormat::kPaletted8;
  for (size_t i = 0; i + 2 < entries.size(); i += 3) {
    palette.palette.push_back({entries[i], entries[i + 1], entries[i + 2], 255});
  }
  auto converted = imaging::ConvertToSrgb(profile, palette);
  if (converted.err) return {{}, converted.err};
  util::Bytes rgb;
  for (const imaging::PaletteEntry& e : converted.value.palette)
    rgb.insert(rgb.end(), {e.r, e.g, e.b});
  return format::WithPngPaletteEntries(png, rgb);
}

// The pixels of `png` converted through the grey `profile` into sRGB, encoded anew.
util::Result<util::Bytes> PixelsToSrgb(const util::Bytes& profile, const util::Bytes& png) {
  auto image = imaging::DecodeImage(png);
  if (image.err) return {{}, image.err};
  auto converted = imaging::ConvertToSrgb(profile, image.value);
  if (converted.err) return {{}, converted.err};
  return imaging::PNGImageToBytes(converted.value);
}

// A grey profile cannot describe a result in colour (the quantiser writes a palette): its
// colours are converted through the profile into sRGB and it carries no colour chunk. A
// conversion that fails is logged and the result stays as the tool wrote it.
util::Error CarryGreyProfileAsSrgb(const util::Bytes& profile, uint8_t type,
                                   const std::string& resultPath, const util::Bytes& result) {
  auto converted =
      type == kPngPaletteType ? PaletteToSrgb(profile, result) : PixelsToSrgb(profile, result);
  if (converted.err) {
    util::LogWarn("grey profile not applied to a colour result: {}", converted.err.Text());
    return {};
  }
  auto [out, err] = format::StripPngColourChunks(converted.value);
  if (err) return err;
  return util::WriteWholeFile(resultPath, out);
}

// A PNG result gets the source's colour chunks, unless the source's profile does not fit the
// result's colour type: a grey profile on a colour result is applied to its colours (above);
// an RGB profile on a grey result leaves the result as the tool wrote it.
util::Error CarryToPng(const util::Bytes& original, const std::string& resultPath,
                       const util::Bytes& result) {
  auto profile = format::PngIccProfile(original);
  const std::optional<uint8_t> type = format::PngColourType(result);
  if (!profile.err && !profile.value.empty() && type) {
    const bool greyProfile = format::IccColourSpace(profile.value) == "GRAY";
    if (greyProfile && !IsGreyPngColourType(*type)) {
      return CarryGreyProfileAsSrgb(profile.value, *type, resultPath, result);
    }
    if (greyProfile != IsGreyPngColourType(*type)) {
      util::LogInfo("colour chunks not carried: the profile does not fit colour type {}", *type);
      return {};
    }
  }
  auto [out, err] = format::CarryPngColourChunks(original, result);
  if (err) return err;
  if (out == result) return {};
  return util::WriteWholeFile(resultPath, out);
}

}  // namespace

util::Error CarryMetadata(const std::string& original, const std::string& result) {
  auto resultBytes = util::ReadWholeFile(result);
  if (resultBytes.err) return resultBytes.err;
  const bool webp = IsWebp(resultBytes.value);
  const bool png = format::DetectBytesFormat(resultBytes.value) == format::ImageFormat::kPng;
  if (!webp && !png) return {};
  auto originalBytes = util::ReadWholeFile(original);
  if (originalBytes.err) return originalBytes.err;
  if (webp) return CarryToWebp(originalBytes.value, result, resultBytes.value);
  if (format::DetectBytesFormat(originalBytes.value) != format::ImageFormat::kPng) return {};
  return CarryToPng(originalBytes.value, result, resultBytes.value);
}

}  // namespace core::engine
