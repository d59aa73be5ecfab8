#include "quality/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace core::quality::internal {
namespace {

// The design of the recursive Gaussian for sigma 1.5 (N = 5 taps per side), computed in
// doubles and rounded to float once.
BlurCoefficients Design() {
  constexpr double kPi = 3.141592653589793238;
  constexpr double kRadius = 5.0;
  const double n2[3] = {0.0552952364, -0.0588366874, 0.0129558193};
  BlurCoefficients k{};
  for (int t = 0; t < 3; ++t) {
    const double omega = (2 * t + 1) * kPi / (2.0 * kRadius);
    const double d = -2.0 * std::cos(omega);
    const double n = n2[t];
    const double dd = d * d;
    k.n2[t] = static_cast<float>(n);
    k.d1[t] = static_cast<float>(d);
    const double in[4] = {n, -d * n, dd * n - n, -dd * d * n + 2.0 * d * n};
    const double prev[4] = {-d, dd - 1.0, -dd * d + 2.0 * d, dd * dd - 3.0 * dd + 1.0};
    const double prev2[4] = {-1.0, d, -dd + 1.0, dd * d - 2.0 * d};
    for (int j = 0; j < 4; ++j) {
      k.mulIn[t][j] = static_cast<float>(in[j]);
      k.mulPrev[t][j] = static_cast<float>(prev[j]);
      k.mulPrev2[t][j] = static_cast<float>(prev2[j]);
    }
  }
  return k;
}

// The design's response to an impulse, through the single-step recursion in doubles: in exact
// arithmetic the recursive filter is this finite kernel.
BlurTaps DesignTaps() {
  constexpr double kPi = 3.141592653589793238;
  constexpr double kRadius = 5.0;
  const double n2[3] = {0.0552952364, -0.0588366874, 0.0129558193};
  constexpr int kAt = 20, kLength = 40;
  double out[kLength] = {};
  for (int t = 0; t < 3; ++t) {
    const double d = -2.0 * std::cos((2 * t + 1) * kPi / (2.0 * kRadius));
    double p1 = 0, p2 = 0;
    for (int n = -4; n < kLength; ++n) {
      const double s = (n - 6 == kAt ? 1.0 : 0.0) + (n + 4 == kAt ? 1.0 : 0.0);
      const double o = n2[t] * s - p2 - d * p1;
      p2 = p1;
      p1 = o;
      if (n >= 0) out[n] += o;
    }
  }
  BlurTaps taps{};
  for (int d = 0; d <= 4; ++d) taps.t[d] = static_cast<float>(out[kAt + d]);
  return taps;
}

namespace portable {
#include "quality/kernels_body.inc"
}  // namespace portable

}  // namespace

const BlurCoefficients& Blur() {
  static const BlurCoefficients k = Design();
  return k;
}

const BlurTaps& Taps() {
  static const BlurTaps taps = DesignTaps();
  return taps;
}

const Kernels& PortableKernels() { return portable::kKernels; }

const Kernels& ActiveKernels() {
  static const Kernels* const active = [] {
    const Kernels* fma = FmaKernels();
    return fma != nullptr ? fma : &PortableKernels();
  }();
  return *active;
}

}  // namespace core::quality::internal
