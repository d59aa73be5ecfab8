#include "quality/linear_colour.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace core::quality {
namespace {

// The rational approximation, numerator and denominator from the highest power down.
constexpr float kP[5] = {8.210152774e-01f, 7.961564959e-01f, 1.624820318e-01f, 1.043637593e-02f,
                         2.200248328e-04f};
constexpr float kQ[5] = {6.521209011e-03f, -5.512498495e-02f, 4.987528350e-01f, 1.076976492e+00f,
                         2.631846970e-01f};

// How far (in linear light) a profile may stray from sRGB and still be read as sRGB.
constexpr float kSrgbTolerance = 1e-3f;

// One lcms2 context and a float transform into linear sRGB (or linear grey from a grey
// profile), held for one conversion.
class LinearTransform {
 public:
  LinearTransform() : ctx_(cmsCreateContext(nullptr, nullptr)) {}
  ~LinearTransform() {
    if (transform_ != nullptr) cmsDeleteTransform(transform_);
    if (input_ != nullptr) cmsCloseProfile(input_);
    if (output_ != nullptr) cmsCloseProfile(output_);
    if (ctx_ != nullptr) cmsDeleteContext(ctx_);
  }
  LinearTransform(const LinearTransform&) = delete;
  LinearTransform& operator=(const LinearTransform&) = delete;

  // Prepares the transform for `colour` over samples that are grey or not; false when the
  // description cannot be used (then the samples count as sRGB).
  bool Prepare(const ColourSpace& colour, bool greySamples) {
    if (ctx_ == nullptr) return false;
    if (colour.kind == ColourSpace::Kind::kIcc) {
      input_ = cmsOpenProfileFromMemTHR(ctx_, colour.icc.data(),
                                        static_cast<cmsUInt32Number>(colour.icc.size()));
    } else {
      input_ = GammaProfile(colour, greySamples);
    }
    if (input_ == nullptr) return false;
    const cmsColorSpaceSignature space = cmsGetColorSpace(input_);
    if (space == cmsSigGrayData) {
      if (!greySamples) return false;
      grey_ = true;
    } else if (space != cmsSigRgbData) {
      return false;
    }
    output_ = LinearOutput();
    if (output_ == nullptr) return false;
    const cmsUInt32Number format = grey_ ? TYPE_GRAY_FLT : TYPE_RGB_FLT;
    transform_ =
        cmsCreateTransformTHR(ctx_, input_, format, output_, format, INTENT_RELATIVE_COLORIMETRIC,
                              cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE);
    return transform_ != nullptr;
  }

  bool grey() const { return grey_; }

  // Whether the transform is sRGB's own curve and primaries within `tolerance` on a ramp of
  // each channel and of grey: such a profile is read by the fixed sRGB curve instead, as
  // files tagged with one of the many sRGB profiles are read without one.
  bool IsSrgb(float tolerance) {
    if (grey_) return false;
    constexpr int kSteps = 32;
    float in[kSteps * 4 * 3], out[kSteps * 4 * 3];
    for (int i = 0; i < kSteps; ++i) {
      const float v = static_cast<float>(i) / (kSteps - 1);
      for (int pattern = 0; pattern < 4; ++pattern) {
        for (int c = 0; c < 3; ++c)
          in[(i * 4 + pattern) * 3 + c] = pattern == 3 || pattern == c ? v : 0;
      }
    }
    Run(in, out, kSteps * 4);
    for (int i = 0; i < kSteps * 4 * 3; ++i) {
      if (std::abs(out[i] - SrgbToLinear(in[i])) > tolerance) return false;
    }
    return true;
  }

  // `count` pixels of 1 (grey) or 3 floats.
  void Run(const float* in, float* out, int count) {
    cmsDoTransform(transform_, in, out, static_cast<cmsUInt32Number>(count));
  }

 private:
  cmsToneCurve* Curve(double exponent) { return cmsBuildGamma(ctx_, exponent); }

  // A PNG's gamma, and its chromaticities (sRGB's without cHRM).
  cmsHPROFILE GammaProfile(const ColourSpace& colour, bool greySamples) {
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    if (colour.chromaticities) {
      white = {colour.white[0], colour.white[1], 1.0};
      primaries = {{colour.red[0], colour.red[1], 1.0},
                   {colour.green[0], colour.green[1], 1.0},
                   {colour.blue[0], colour.blue[1], 1.0}};
    }
    cmsToneCurve* curve = Curve(1.0 / colour.gamma);
    if (curve == nullptr) return nullptr;
    cmsHPROFILE profile = nullptr;
    if (greySamples) {
      profile = cmsCreateGrayProfileTHR(ctx_, &white, curve);
    } else {
      cmsToneCurve* curves[3] = {curve, curve, curve};
      profile = cmsCreateRGBProfileTHR(ctx_, &white, &primaries, curves);
    }
    cmsFreeToneCurve(curve);
    return profile;
  }

  cmsHPROFILE LinearOutput() {
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* linear = Curve(1.0);
    if (linear == nullptr) return nullptr;
    cmsHPROFILE profile = nullptr;
    if (grey_) {
      profile = cmsCreateGrayProfileTHR(ctx_, &d65, linear);
    } else {
      cmsToneCurve* curves[3] = {linear, linear, linear};
      profile = cmsCreateRGBProfileTHR(ctx_, &d65, &primaries, curves);
    }
    cmsFreeToneCurve(linear);
    return profile;
  }

  cmsContext ctx_ = nullptr;
  cmsHPROFILE input_ = nullptr;
  cmsHPROFILE output_ = nullptr;
  cmsHTRANSFORM transform_ = nullptr;
  bool grey_ = false;
};

// Row `y` of stored values, blended over `background` when given and the image has alpha;
// R, G, B per pixel into `rgb`.
void BlendedRow(const StoredImage& image, int y, std::optional<float> background, float* rgba,
                float* rgb) {
  StoredRow(image, y, rgba);
  const bool blend = background.has_value() && image.alpha;
  const float bg = background.value_or(0.0f);
  for (int x = 0; x < image.width; ++x) {
    const float* p = rgba + static_cast<size_t>(x) * 4;
    float* o = rgb + static_cast<size_t>(x) * 3;
    if (!blend) {
      o[0] = p[0], o[1] = p[1], o[2] = p[2];
      continue;
    }
    const float a = p[3];
    for (int c = 0; c < 3; ++c) o[c] = a * p[c] + (1.0f - a) * bg;
  }
}

// Every stored value of the image's depth, in linear light: exactly SrgbToLinear's values.
std::vector<float> SrgbTable(int bits) {
  const int count = 1 << bits;
  const float scale = bits == 8 ? 1.0f / 255.0f : 1.0f / 65535.0f;
  std::vector<float> table(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) table[i] = SrgbToLinear(static_cast<float>(i) * scale);
  return table;
}

// sRGB samples without blending, by table.
void SrgbByTable(const StoredImage& image, LinearImage* out) {
  const std::vector<float> table = SrgbTable(image.bits);
  for (int y = 0; y < image.height; ++y) {
    const size_t start = static_cast<size_t>(y) * image.width * 4;
    for (int c = 0; c < 3; ++c) {
      float* row = out->Row(c, y);
      for (int x = 0; x < image.width; ++x) {
        const size_t i = start + static_cast<size_t>(x) * 4 + c;
        row[x] = table[image.bits == 8 ? image.narrow[i] : image.wide[i]];
      }
    }
  }
}

void Srgb(const StoredImage& image, std::optional<float> background, LinearImage* out) {
  if (!background.has_value() || !image.alpha) {
    SrgbByTable(image, out);
    return;
  }
  std::vector<float> rgba(static_cast<size_t>(image.width) * 4);
  std::vector<float> rgb(static_cast<size_t>(image.width) * 3);
  for (int y = 0; y < image.height; ++y) {
    BlendedRow(image, y, background, rgba.data(), rgb.data());
    for (int c = 0; c < 3; ++c) {
      float* row = out->Row(c, y);
      for (int x = 0; x < image.width; ++x) row[x] = SrgbToLinear(rgb[x * 3 + c]);
    }
  }
}

void ThroughProfile(const StoredImage& image, std::optional<float> background,
                    LinearTransform* transform, LinearImage* out) {
  const size_t w = static_cast<size_t>(image.width);
  std::vector<float> rgba(w * 4), rgb(w * 3), grey(w), result(w * 3);
  for (int y = 0; y < image.height; ++y) {
    BlendedRow(image, y, background, rgba.data(), rgb.data());
    if (transform->grey()) {
      for (size_t x = 0; x < w; ++x) grey[x] = rgb[x * 3];
      transform->Run(grey.data(), result.data(), image.width);
      for (int c = 0; c < 3; ++c) std::copy_n(result.data(), w, out->Row(c, y));
      continue;
    }
    transform->Run(rgb.data(), result.data(), image.width);
    for (int c = 0; c < 3; ++c) {
      float* row = out->Row(c, y);
      for (size_t x = 0; x < w; ++x) row[x] = result[x * 3 + c];
    }
  }
}

}  // namespace

float SrgbToLinear(float x) {
  if (std::abs(x) <= 0.04045f) return x * (1.0f / 12.92f);
  float p = kP[0];
  float q = kQ[0];
  for (int i = 1; i < 5; ++i) {
    p = std::fma(p, x, kP[i]);
    q = std::fma(q, x, kQ[i]);
  }
  return p / q;
}

util::Result<LinearImage> ToLinear(const StoredImage& image, std::optional<float> background) {
  try {
    LinearImage out;
    out.Allocate(image.width, image.height);
    if (image.colour.kind != ColourSpace::Kind::kSrgb) {
      LinearTransform transform;
      if (transform.Prepare(image.colour, image.grey) && !transform.IsSrgb(kSrgbTolerance)) {
        ThroughProfile(image, background, &transform, &out);
        return {std::move(out), {}};
      }
    }
    Srgb(image, background, &out);
    return {std::move(out), {}};
  } catch (const std::bad_alloc&) {
    return {{}, util::Error::New("out of memory")};
  }
}

}  // namespace core::quality
