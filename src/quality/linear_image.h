// An image in linear sRGB light as the metric works on it: three planes of 32-bit floats,
// values outside 0..1 kept. Plain data; any thread.
#pragma once

#include <cstddef>
#include <vector>

namespace core::quality {

struct LinearImage {
  int width = 0;
  int height = 0;
  std::vector<float> plane[3];  // red, green, blue; rows top to bottom

  size_t PixelCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
  float* Row(int c, int y) { return plane[c].data() + static_cast<size_t>(y) * width; }
  const float* Row(int c, int y) const { return plane[c].data() + static_cast<size_t>(y) * width; }
  void Allocate(int w, int h) {
    width = w;
    height = h;
    for (auto& p : plane) p.assign(PixelCount(), 0.0f);
  }
  friend bool operator==(const LinearImage&, const LinearImage&) = default;
};

}  // namespace core::quality
