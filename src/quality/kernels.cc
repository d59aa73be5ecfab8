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

namespace portable {
#include "quality/kernels_body.inc"
}  // namespace portable

}  // namespace

const BlurCoefficients& Blur() {
  static const BlurCoefficients k = Design();
  return k;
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
