// What the tools of one compression may be given and may use: the largest image (pixels and
// side) handed to any tool, and the address space, CPU time and wall-clock time of each tool
// run. The wall clock grows with the image: a base plus a share per megapixel. The defaults
// come from bench/tool_limits_bench.cc (each tool on the largest allowed image, with margin);
// server and command-line flags change them. A plain value; copy it freely.
//
// Measured at 1 and 4 megapixels and extrapolated to 2^28 pixels (a busy machine): the largest
// address space is gif2webp's and lossless cwebp's, about 29 MiB per megapixel (7.9 GiB at the
// largest image; limit 1.5x); the most CPU lossless cwebp's, 1.14 s per megapixel (307 s;
// limit 2x); the wall clock allows 3.5x that CPU time per megapixel over a 30 s base.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace core::imaging {

struct ToolLimits {
  // 16384 x 16384: the canvas, each frame, and an animation's frames together.
  int64_t maxPixels = int64_t{1} << 28;
  int64_t maxSide = 65535;
  // Per tool run; 0 leaves a limit off.
  uint64_t memoryBytes = uint64_t{12} << 30;
  uint64_t cpuSeconds = 620;
  std::chrono::milliseconds wallBase{30'000};
  std::chrono::milliseconds wallPerMegapixel{4'000};

  // The wall clock of one tool run on an image of `pixels` pixels; 0 when both parts are 0.
  std::chrono::milliseconds WallClockFor(int64_t pixels) const {
    // In double: flags may make either factor large. Capped at about three years.
    const double share = pixels <= 0 ? 0
                                     : std::ceil(static_cast<double>(pixels) / 1e6 *
                                                 static_cast<double>(wallPerMegapixel.count()));
    const double total = std::min(static_cast<double>(wallBase.count()) + share, 1e11);
    return std::chrono::milliseconds(static_cast<int64_t>(total));
  }
};

}  // namespace core::imaging
