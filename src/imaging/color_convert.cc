/*
 * Converts decoded pixels to sRGB by reducing an image to a flat run of colours, sending that run
 * through an lcms2 transform and building a new image from the result. For RGB and grey profiles
 * the path is Open, Colours, Prepare, Run, WithColours, and the colour space that Open finds
 * decides how Colours reads the pixels. CMYK pixels go from the image's buffer straight into Run,
 * or through a fixed formula when no profile can be used. Open has to precede Prepare and Prepare
 * has to precede Run, since each works on handles the earlier one stored.
 */
#include "imaging/color_convert.h"

#include <lcms2.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/log.h"

namespace core::imaging {
namespace {

// One lcms2 context per call, so that its error text belongs to this call alone.
class Lcms {
 public:
  // The address of error_ becomes the context's user data, which is how the static OnError reaches
  // this object's string. A failed creation leaves ctx_ null, and Open reports it.
  Lcms() : ctx_(cmsCreateContext(nullptr, &error_)) {
    if (ctx_ != nullptr) cmsSetLogErrorHandlerTHR(ctx_, OnError);
  }
  // The transform and the profiles were made in the context, so it goes last. Each handle is
  // tested because a conversion may stop after any step.
  ~Lcms() {
    if (transform_ != nullptr) cmsDeleteTransform(transform_);
    if (input_ != nullptr) cmsCloseProfile(input_);
    if (output_ != nullptr) cmsCloseProfile(output_);
    if (ctx_ != nullptr) cmsDeleteContext(ctx_);
  }
  // A copy would release the same handles twice, and its context would still write into the first
  // object's string.
  Lcms(const Lcms&) = delete;
  Lcms& operator=(const Lcms&) = delete;

  // Opens `icc` as the input profile; its colour space, or nothing with Failed() set.
  std::optional<cmsColorSpaceSignature> Open(std::span<const uint8_t> icc) {
    // lcms2 takes a null context as its global one, where OnError is not installed, so going on
    // would lose the error text.
    if (ctx_ == nullptr) {
      Fail("out of memory");
      return std::nullopt;
    }
    input_ = cmsOpenProfileFromMemTHR(ctx_, icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    if (input_ == nullptr) {
      Fail("the profile does not parse");
      return std::nullopt;
    }
    return cmsGetColorSpace(input_);
  }

  // Makes the transform from the opened profile into sRGB 8-bit RGB.
  bool Prepare(cmsUInt32Number inputFormat) {
    output_ = cmsCreate_sRGBProfileTHR(ctx_);
    if (output_ == nullptr) return Fail("cannot make the sRGB profile");
    // The output is fixed at three bytes per pixel; Run's output offset and the callers' buffer
    // sizes depend on it.
    transform_ =
        cmsCreateTransformTHR(ctx_, input_, inputFormat, output_, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (transform_ == nullptr) return Fail("the profile cannot be used as a source");
    return true;
  }

  // `count` pixels of the input format from `in` to RGB at `out`.
  void Run(const uint8_t* in, uint8_t* out, size_t count) {
    // One call takes a 32-bit count; rows of a large image go in slices.
    constexpr size_t kSlice = size_t{1} << 24;
    // Samples are one byte in the formats passed to Prepare, so channels plus extra channels is
    // the byte size of a pixel: 1 for grey, 3 for RGB, 4 for CMYK.
    const size_t inBytes = static_cast<size_t>(T_CHANNELS(cmsGetTransformInputFormat(transform_)) +
                                               T_EXTRA(cmsGetTransformInputFormat(transform_)));
    // 40,000,000 pixels go as two slices of 16,777,216 and one of 6,445,568. A count of zero makes
    // no call.
    for (size_t done = 0; done < count; done += kSlice) {
      const size_t n = std::min(kSlice, count - done);
      cmsDoTransform(transform_, in + done * inBytes, out + done * 3,
                     static_cast<cmsUInt32Number>(n));
    }
  }

  util::Error Error() const {
    return util::Error::New("icc: " + (error_.empty() ? std::string("conversion failed") : error_));
  }

 private:
  static void OnError(cmsContext ctx, cmsUInt32Number, const char* text) {
    auto* error = static_cast<std::string*>(cmsGetContextUserData(ctx));
    // Later messages are dropped, so the text is that of the first failure.
    if (error != nullptr && error->empty() && text != nullptr) *error = text;
  }
  // Keeps lcms2's own text when it gave one; always false.
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  // Declared before ctx_ so that it is constructed before its address is handed to lcms2.
  std::string error_;
  cmsContext ctx_ = nullptr;
  cmsHPROFILE input_ = nullptr;
  cmsHPROFILE output_ = nullptr;
  cmsHTRANSFORM transform_ = nullptr;
};

// The colours an image's pixels name: its pixels, or for a paletted image its entries, as
// `channels` bytes each (1: grey, 3: RGB). Empty with `ok` false when a grey reading is asked
// of colours that are not grey.
std::vector<uint8_t> Colours(const Image& image, int channels, bool* ok) {
  std::vector<uint8_t> out;
  *ok = true;
  auto add = [&](uint8_t r, uint8_t g, uint8_t b) {
    if (channels == 1) {
      if (r != g || g != b) *ok = false;
      out.push_back(r);
    } else {
      out.insert(out.end(), {r, g, b});
    }
  };
  if (image.format == PixelFormat::kPaletted8) {
    out.reserve(image.palette.size() * channels);
    // Every entry is checked, used by a pixel or not: a single coloured spare entry is enough to
    // turn a grey reading down.
    for (const PaletteEntry& e : image.palette) add(e.r, e.g, e.b);
    return out;
  }
  // Stepping by the source's own channel count passes over the alpha byte of RGBA pixels.
  const size_t step = static_cast<size_t>(ChannelsOf(image.format));
  out.reserve(image.pixels.size() / step * channels);
  for (size_t i = 0; i < image.pixels.size() && *ok; i += step) {
    const uint8_t* p = &image.pixels[i];
    if (image.format == PixelFormat::kGray8) {
      add(p[0], p[0], p[0]);
    } else {
      add(p[0], p[1], p[2]);
    }
  }
  if (!*ok) out.clear();
  return out;
}

// `image` with its colours replaced by `rgb` (Colours' order, 3 bytes each).
Image WithColours(const Image& image, const std::vector<uint8_t>& rgb) {
  Image out;
  out.width = image.width;
  out.height = image.height;
  if (image.format == PixelFormat::kPaletted8) {
    out.format = PixelFormat::kPaletted8;
    out.pixels = image.pixels;
    out.palette = image.palette;
    // Colours listed the entries in palette order, so entry i lies at rgb[i * 3]. The indices stay
    // valid, and the alpha comes with the copied palette.
    for (size_t i = 0; i < out.palette.size(); ++i) {
      out.palette[i].r = rgb[i * 3];
      out.palette[i].g = rgb[i * 3 + 1];
      out.palette[i].b = rgb[i * 3 + 2];
    }
    return out;
  }
  if (image.format != PixelFormat::kRgba8) {
    out.format = PixelFormat::kRgb8;
    out.pixels = rgb;
    return out;
  }
  out.format = PixelFormat::kRgba8;
  out.pixels.resize(image.pixels.size());
  // Pixel 2 takes its colour from rgb[6] to rgb[8] and its alpha from byte 11 of the source.
  for (size_t i = 0, n = image.pixels.size() / 4; i < n; ++i) {
    out.pixels[i * 4] = rgb[i * 3];
    out.pixels[i * 4 + 1] = rgb[i * 3 + 1];
    out.pixels[i * 4 + 2] = rgb[i * 3 + 2];
    out.pixels[i * 4 + 3] = image.pixels[i * 4 + 3];
  }
  return out;
}

// The grey check comes before Prepare, so pixels that do not suit the profile are reported as such
// and no transform is made for them.
util::Result<Image> Convert(std::span<const uint8_t> icc, const Image& image) {
  Lcms lcms;
  const std::optional<cmsColorSpaceSignature> space = lcms.Open(icc);
  if (!space) return {{}, lcms.Error()};
  int channels = 0;
  cmsUInt32Number format = 0;
  if (*space == cmsSigGrayData) {
    channels = 1;
    format = TYPE_GRAY_8;
  } else if (*space == cmsSigRgbData) {
    channels = 3;
    format = TYPE_RGB_8;
  } else {
    return {{}, util::Error::New("icc: the profile's colour space does not fit the pixels")};
  }
  bool ok = true;
  const std::vector<uint8_t> colours = Colours(image, channels, &ok);
  if (!ok) return {{}, util::Error::New("icc: a grey profile on pixels that are not grey")};
  if (!lcms.Prepare(format)) return {{}, lcms.Error()};
  const size_t count = colours.size() / static_cast<size_t>(channels);
  std::vector<uint8_t> rgb(count * 3);
  lcms.Run(colours.data(), rgb.data(), count);
  return {WithColours(image, rgb), {}};
}

// Needs no profile, so it serves as the fallback. Two pixels, 8 bytes of ink, give 6 bytes of RGB.
Image ByFormula(const CmykImage& image) {
  Image out;
  out.width = image.width;
  out.height = image.height;
  out.format = PixelFormat::kRgb8;
  out.pixels.resize(image.pixels.size() / 4 * 3);
  for (size_t i = 0, n = image.pixels.size() / 4; i < n; ++i) {
    InkToRgb(&image.pixels[i * 4], image.inverted, &out.pixels[i * 3]);
  }
  return out;
}

// Through the embedded profile; nothing when it cannot be used (the reason logged).
std::optional<Image> ThroughProfile(const CmykImage& image) {
  Lcms lcms;
  const std::optional<cmsColorSpaceSignature> space = lcms.Open(image.icc);
  if (space && *space != cmsSigCmykData) {
    util::LogWarn("icc: the embedded profile of a CMYK image is no CMYK profile; plain conversion");
    return std::nullopt;
  }
  // The reversed format tells lcms2 that 255 means no ink, so the stored bytes go in unchanged. If
  // Open failed, the short circuit keeps Prepare away from a null profile.
  if (!space || !lcms.Prepare(image.inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8)) {
    util::LogWarn("{}; plain conversion", lcms.Error().Text());
    return std::nullopt;
  }
  Image out;
  out.width = image.width;
  out.height = image.height;
  out.format = PixelFormat::kRgb8;
  out.pixels.resize(image.pixels.size() / 4 * 3);
  lcms.Run(image.pixels.data(), out.pixels.data(), image.pixels.size() / 4);
  return out;
}

}  // namespace

util::Result<Image> ConvertToSrgb(std::span<const uint8_t> icc, const Image& image) {
  try {
    return Convert(icc, image);
  } catch (const std::bad_alloc&) {
    return {{}, util::Error::New("icc: out of memory")};
  }
}

util::Result<Image> CmykToSrgb(const CmykImage& image) {
  try {
    if (!image.icc.empty()) {
      // An empty result is not an error here: control drops to the formula below.
      if (std::optional<Image> converted = ThroughProfile(image))
        return {std::move(*converted), {}};
    }
    return {ByFormula(image), {}};
  } catch (const std::bad_alloc&) {
    return {{}, util::Error::New("icc: out of memory")};
  }
}

}  // namespace core::imaging
