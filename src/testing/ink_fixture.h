// CMYK and YCCK JPEGs and a CMYK ICC profile made for the tests: the JPEGs written with
// libjpeg in the layouts print software uses (Adobe's inverted CMYK with its marker, plain CMYK
// without it, YCCK), the profile built with lcms2 from a formula the tests know. Header-only;
// a test executable that includes it links libjpeg and lcms2. Tests only.
#pragma once

#include <lcms2.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

// After cstdio: jpeglib.h uses FILE and size_t.
#include <jpeglib.h>

namespace core::testing {

using Bytes = std::vector<uint8_t>;

enum class InkLayout {
  kAdobeCmyk,  // CMYK with an Adobe marker, stored inverted (255 is no ink)
  kPlainCmyk,  // CMYK without an Adobe marker, stored as ink amounts
  kYcck,       // YCCK, which always has an Adobe marker, of inverted CMYK
};

// Four inks per quadrant (top left, top right, bottom left, bottom right), each a multiple of
// 17 so that it falls on a node of TestCmykProfile's table.
inline constexpr uint8_t kQuadrantInks[4][4] = {
    {0, 204, 187, 17}, {187, 17, 170, 34}, {204, 170, 0, 0}, {34, 51, 204, 85}};

// The ink amounts (C, M, Y, K; 255 is full ink) of a w x h picture in kQuadrantInks.
inline Bytes QuadrantInks(int w, int h) {
  Bytes px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* ink = kQuadrantInks[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
      for (int c = 0; c < 4; ++c) px[(static_cast<size_t>(y) * w + x) * 4 + c] = ink[c];
    }
  }
  return px;
}

// A JPEG of the ink amounts `inks` (w x h, 4 bytes a pixel) in `layout`, with `icc` embedded
// as APP2 segments when it is not empty. No subsampling, quality 95.
inline Bytes MakeInkJpeg(const Bytes& inks, int w, int h, InkLayout layout, const Bytes& icc) {
  Bytes stored = inks;
  if (layout != InkLayout::kPlainCmyk) {
    for (uint8_t& v : stored) v = static_cast<uint8_t>(255 - v);
  }
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, layout == InkLayout::kYcck ? JCS_YCCK : JCS_CMYK);
  c.write_Adobe_marker = layout != InkLayout::kPlainCmyk ? TRUE : FALSE;
  for (int i = 0; i < c.num_components; ++i) {
    c.comp_info[i].h_samp_factor = 1;
    c.comp_info[i].v_samp_factor = 1;
  }
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  if (!icc.empty()) jpeg_write_icc_profile(&c, icc.data(), static_cast<unsigned>(icc.size()));
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = &stored[static_cast<size_t>(c.next_scanline) * w * 4];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(mem, mem + size);
  std::free(mem);
  return out;
}

// The sRGB colour that TestCmykProfile gives ink amounts (0 to 1): the square root of the
// plain formula's, so that a conversion through the profile and one by the formula differ.
inline void TestProfileRgb(const double ink[4], double rgb[3]) {
  for (int c = 0; c < 3; ++c) rgb[c] = std::sqrt((1 - ink[c]) * (1 - ink[3]));
}

// A CMYK output profile (v4, Lab connection space) whose table maps ink to the Lab of
// TestProfileRgb's sRGB colour, exactly at every node (multiples of 17 in 8 bits).
inline Bytes TestCmykProfile() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL,
                                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  // 16 nodes a side: 255 / 15 = 17 levels between nodes.
  cmsStage* table = cmsStageAllocCLut16bit(nullptr, 16, 4, 3, nullptr);
  auto sample = [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> int {
    double ink[4], rgb[3];
    for (int i = 0; i < 4; ++i) ink[i] = in[i] / 65535.0;
    TestProfileRgb(ink, rgb);
    cmsCIELab value{};
    cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &value, 1);
    cmsFloat2LabEncoded(out, &value);
    return TRUE;
  };
  cmsStageSampleCLut16bit(table, sample, toLab, 0);
  // The table form of a v4 profile has curves before and after the table: identities here.
  cmsToneCurve* identity = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[4] = {identity, identity, identity, identity};
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, curves));
  cmsPipelineInsertStage(lut, cmsAT_END, table);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
  cmsFreeToneCurve(identity);
  cmsWriteTag(profile, cmsSigAToB0Tag, lut);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes out(size);
  const bool saved = cmsSaveProfileToMem(profile, out.data(), &size) != 0;
  cmsPipelineFree(lut);
  cmsCloseProfile(profile);
  cmsDeleteTransform(toLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  if (!saved || size == 0) throw std::runtime_error("cannot save the test CMYK profile");
  return out;
}

// 8-bit sRGB of 8-bit ink amounts through TestProfileRgb, and by the plain formula.
inline void ExpectedByProfile(const uint8_t ink[4], uint8_t rgb[3]) {
  const double in[4] = {ink[0] / 255.0, ink[1] / 255.0, ink[2] / 255.0, ink[3] / 255.0};
  double out[3];
  TestProfileRgb(in, out);
  for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint8_t>(std::lround(out[c] * 255));
}
inline void ExpectedByFormula(const uint8_t ink[4], uint8_t rgb[3]) {
  for (int c = 0; c < 3; ++c) {
    rgb[c] = static_cast<uint8_t>(std::lround((255.0 - ink[c]) * (255.0 - ink[3]) / 255.0));
  }
}

}  // namespace core::testing
