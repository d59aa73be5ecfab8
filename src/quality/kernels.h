// The metric's per-row arithmetic: linear sRGB to positive XYB, the recursive blur's
// horizontal and vertical passes, and the per-pixel error terms with their running sums. The
// same source is built twice, once for CPUs with fused multiply-add instructions (vectorised
// by the compiler) and once portable (std::fma through the C library); both round every
// operation alike, so the score does not depend on the CPU. Callable from any thread.
#pragma once

#include <cstddef>

namespace core::quality::internal {

// The blur's coefficients as floats, from the design computed in doubles: three terms, each
// with mulIn, mulPrev and mulPrev2 for four consecutive outputs, and its n2 and d1.
struct BlurCoefficients {
  float mulIn[3][4];
  float mulPrev[3][4];
  float mulPrev2[3][4];
  float n2[3];
  float d1[3];
};
const BlurCoefficients& Blur();

// The same blur as the 9-tap kernel it equals in exact arithmetic: its response to an impulse,
// computed in doubles through the design and rounded to float once; t[0] the centre, t[d] the
// weight of the pixels d away.
struct BlurTaps {
  float t[5];
};
const BlurTaps& Taps();

// The running sums of one plane at one scale: d, d^4, artefact, artefact^4, detail lost,
// detail lost^4, each over the pixels seen so far, in raster order.
struct PlaneSums {
  double v[6] = {0, 0, 0, 0, 0, 0};
};

// For the difference map: each pixel's share of the score is a[m]*v + b[m]*v^4 summed over
// the three maps m (d, artefact, detail lost).
struct ShareWeights {
  double a[3] = {0, 0, 0};
  double b[3] = {0, 0, 0};
};

// Inputs of one row of error terms: the two positive-XYB rows and the five blurred rows.
struct ErrorRowInputs {
  const float* img1;
  const float* img2;
  const float* mu1;
  const float* mu2;
  const float* s11;
  const float* s22;
  const float* s12;
};

struct Kernels {
  // Positive XYB of `n` linear pixels given as three planes; may write in place.
  void (*toXyb)(const float* r, const float* g, const float* b, size_t n, float* x, float* y,
                float* bOut);
  // a*a, b*b, a*b.
  void (*products)(const float* a, const float* b, size_t n, float* aa, float* bb, float* ab);
  // The horizontal pass over one row of `width`.
  void (*blurRow)(const float* in, float* out, int width);
  // One step of the vertical pass over `width` columns: `newer` is input row n+4 and `older`
  // row n-6 (either may be null: outside the image); p1 and p2 hold each term's two previous
  // outputs per column (3 x width each, term-major); `out` (may be null while n < 0) gets
  // output row n.
  void (*verticalStep)(const float* newer, const float* older, float* p1, float* p2, float* out,
                       size_t width);
  // The blur as a convolution with Taps(), for the difference map: rounding stays local, so
  // pixels whose neighbourhoods are equal blur to equal values however far damage lies along
  // the row. One row of `width`, inputs outside the row 0.
  void (*convolveRow)(const float* in, float* out, int width);
  // Output row n of the vertical convolution: rows[k] is input row n-4+k (a row of zeros
  // outside the image).
  void (*convolveColumn)(const float* const rows[9], float* out, size_t width);
  // Adds the error terms of `n` pixels to `sums`; with `share`, adds each pixel's share too.
  void (*errorRow)(const ErrorRowInputs& in, size_t n, PlaneSums* sums, const ShareWeights* w,
                   float* share);
};

// The kernels for this CPU: the fused-multiply-add build where the CPU has it.
const Kernels& ActiveKernels();
// Each build by name, for tests that compare them.
const Kernels& PortableKernels();
const Kernels* FmaKernels();  // null when this CPU lacks the instructions

}  // namespace core::quality::internal
