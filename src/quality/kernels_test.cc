// The two builds of the kernels round alike: on this CPU, where both run, every output is the
// same bit for bit, so the scores do not depend on the CPU.
#include "quality/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace core::quality::internal {
namespace {

std::vector<float> Random(size_t n, float lo, float hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> out(n);
  for (float& v : out) v = dist(rng);
  return out;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

TEST(KernelsTest, FusedAndPortableBuildsAgreeBitForBit) {
  const Kernels* fast = FmaKernels();
  if (fast == nullptr) GTEST_SKIP() << "this CPU has no fused multiply-add instructions";
  const Kernels& slow = PortableKernels();
  for (int width : {1, 5, 8, 11, 12, 13, 64, 1001}) {
    SCOPED_TRACE(width);
    const size_t w = static_cast<size_t>(width);
    const auto r = Random(w, -0.1f, 1.2f, 1), g = Random(w, 0.0f, 1.0f, 2),
               b = Random(w, 0.0f, 1.0f, 3);
    std::vector<float> x1(w), y1(w), b1(w), x2(w), y2(w), b2(w);
    fast->toXyb(r.data(), g.data(), b.data(), w, x1.data(), y1.data(), b1.data());
    slow.toXyb(r.data(), g.data(), b.data(), w, x2.data(), y2.data(), b2.data());
    EXPECT_TRUE(SameBits(x1, x2) && SameBits(y1, y2) && SameBits(b1, b2));

    std::vector<float> h1(w), h2(w);
    fast->blurRow(x1.data(), h1.data(), width);
    slow.blurRow(x1.data(), h2.data(), width);
    EXPECT_TRUE(SameBits(h1, h2));

    std::vector<float> p1a(3 * w, 0.1f), p2a(3 * w, 0.2f), p1b = p1a, p2b = p2a, o1(w), o2(w);
    fast->verticalStep(h1.data(), x1.data(), p1a.data(), p2a.data(), o1.data(), w);
    slow.verticalStep(h1.data(), x1.data(), p1b.data(), p2b.data(), o2.data(), w);
    EXPECT_TRUE(SameBits(o1, o2) && SameBits(p1a, p1b) && SameBits(p2a, p2b));

    std::vector<float> c1(w), c2(w);
    fast->convolveRow(x1.data(), c1.data(), width);
    slow.convolveRow(x1.data(), c2.data(), width);
    EXPECT_TRUE(SameBits(c1, c2));
    const float* rows[9] = {x1.data(), y1.data(), b1.data(), h1.data(), x2.data(),
                            y2.data(), b2.data(), h2.data(), c1.data()};
    std::vector<float> v1(w), v2(w);
    fast->convolveColumn(rows, v1.data(), w);
    slow.convolveColumn(rows, v2.data(), w);
    EXPECT_TRUE(SameBits(v1, v2));

    const auto m1 = Random(w, 0.0f, 1.0f, 4), m2 = Random(w, 0.0f, 1.0f, 5);
    const auto s11 = Random(w, 0.0f, 1.0f, 6), s22 = Random(w, 0.0f, 1.0f, 7),
               s12 = Random(w, 0.0f, 1.0f, 8);
    const ErrorRowInputs in = {x1.data(),  x2.data(),  m1.data(), m2.data(),
                               s11.data(), s22.data(), s12.data()};
    PlaneSums sa, sb;
    ShareWeights weights;
    weights.a[0] = 0.5, weights.b[1] = 2.0, weights.a[2] = 3.0;
    std::vector<float> shareA(w), shareB(w);
    fast->errorRow(in, w, &sa, &weights, shareA.data());
    slow.errorRow(in, w, &sb, &weights, shareB.data());
    EXPECT_EQ(std::memcmp(sa.v, sb.v, sizeof sa.v), 0);
    EXPECT_TRUE(SameBits(shareA, shareB));
  }
}

TEST(KernelsTest, BlurOfAFlatRowFallsOffAtTheBordersWithoutRenormalising) {
  // Pixels outside count as 0: a flat row blurs to about 0.63 at its ends and 1 inside.
  std::vector<float> in(64, 1.0f), out(64);
  ActiveKernels().blurRow(in.data(), out.data(), 64);
  EXPECT_NEAR(out[32], 1.0f, 1e-3f);
  EXPECT_NEAR(out[0], 0.63f, 0.01f);
  EXPECT_NEAR(out[63], 0.63f, 0.01f);
}

}  // namespace
}  // namespace core::quality::internal

namespace core::quality::internal {
namespace {

TEST(KernelsTest, AnImpulseBlursWithinItsRadiusOnly) {
  constexpr int kWidth = 400, kAt = 100;
  std::vector<float> in(kWidth, 0.0f), out(kWidth);
  in[kAt] = 1.0f;
  ActiveKernels().blurRow(in.data(), out.data(), kWidth);
  EXPECT_NEAR(out[kAt], 0.2646f, 2e-3f);
  float far = 0;
  for (int x = kAt + 12; x < kWidth; ++x) far = std::max(far, std::abs(out[x]));
  EXPECT_LT(far, 1e-5f);

  // The vertical pass over a column holding the same impulse.
  std::vector<float> p1(3, 0.0f), p2(3, 0.0f), column(kWidth);
  for (int n = -4; n < kWidth; ++n) {
    const float newer = n + 4 < kWidth ? in[n + 4] : 0.0f;
    const float older = n >= 6 ? in[n - 6] : 0.0f;
    float o = 0;
    ActiveKernels().verticalStep(&newer, &older, p1.data(), p2.data(), &o, 1);
    if (n >= 0) column[n] = o;
  }
  EXPECT_NEAR(column[kAt], 0.2646f, 2e-3f);
  far = 0;
  for (int y = kAt + 12; y < kWidth; ++y) far = std::max(far, std::abs(column[y]));
  EXPECT_LT(far, 1e-5f);
}

}  // namespace
}  // namespace core::quality::internal

namespace core::quality::internal {
namespace {

// The convolution is the recursive blur without its carried rounding: on a row with a step the
// two agree to float precision, and past the step's reach the convolution of a flat stretch is
// the same on both sides of the step while the recursion's is not bit for bit.
TEST(KernelsTest, ConvolutionIsTheRecursiveBlurWithoutCarriedRounding) {
  EXPECT_NEAR(Taps().t[0], 0.26462115f, 1e-7f);
  EXPECT_NEAR(Taps().t[4], 0.00941437f, 1e-7f);
  constexpr int kWidth = 2000;
  auto row = Random(kWidth, 0.0f, 1.0f, 9);
  for (int x = 100; x < kWidth; ++x) row[x] = 0.37f;
  std::vector<float> recursive(kWidth), convolved(kWidth);
  ActiveKernels().blurRow(row.data(), recursive.data(), kWidth);
  ActiveKernels().convolveRow(row.data(), convolved.data(), kWidth);
  for (int x = 0; x < kWidth; ++x) ASSERT_NEAR(recursive[x], convolved[x], 2e-6f) << x;
  bool recursionVaries = false;
  for (int x = 200; x < kWidth - 8; ++x) {
    ASSERT_EQ(convolved[x], convolved[200]) << x;
    recursionVaries |= recursive[x] != recursive[200];
  }
  EXPECT_TRUE(recursionVaries);

  // The vertical convolution: rows of zeros outside, each output the same weighted sum.
  std::vector<float> zeros(3, 0.0f), one(3, 1.0f), out(3);
  const float* rows[9] = {zeros.data(), zeros.data(), zeros.data(), zeros.data(), one.data(),
                          one.data(),   one.data(),   one.data(),   one.data()};
  ActiveKernels().convolveColumn(rows, out.data(), 3);
  const BlurTaps& k = Taps();
  EXPECT_NEAR(out[1], k.t[0] + k.t[1] + k.t[2] + k.t[3] + k.t[4], 1e-7f);
}

}  // namespace
}  // namespace core::quality::internal
