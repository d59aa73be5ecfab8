// Test tables name formats by their texts ("jpg", "bmp"): the format whose FormatName is
// `name`, kUnknown for any other text.
#pragma once

#include <string_view>

#include "format/detect_format.h"

namespace core::testing {

inline format::ImageFormat FormatNamed(std::string_view name) {
  using format::ImageFormat;
  for (ImageFormat f : {ImageFormat::kJpg, ImageFormat::kBmp, ImageFormat::kPng, ImageFormat::kGif,
                        ImageFormat::kWebp, ImageFormat::kAvif}) {
    if (format::FormatName(f) == name) return f;
  }
  return ImageFormat::kUnknown;
}

}  // namespace core::testing
