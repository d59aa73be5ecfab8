/*
 * Computes the error sums of one scale, or per-pixel shares of the error, in a single sweep from
 * top to bottom. Pass pushes input rows in four ahead of the output row: PushRow converts them,
 * forms the products and blurs them horizontally, Run finishes the blur vertically, and ErrorTerms
 * compares the results. Only a few rows are held at a time, in ring buffers, so the push, blur and
 * compare steps must keep their order. RunScale takes the recursive vertical step, RunShares a
 * direct convolution; Downsample makes the next scale's input.
 */
#include "quality/scale_pass.h"

#include <algorithm>
#include <vector>

namespace core::quality {
namespace {

using internal::Kernels;

constexpr int kWindow = 11;     // input rows n-6 .. n+4 of the vertical pass
constexpr int kXybRows = 5;     // positive-XYB rows n .. n+4, waiting for their blurred rows
constexpr int kMaps = 5;        // img1, img2, img1^2, img2^2, img1*img2
constexpr int kStopEvery = 64;  // rows between two questions to the StopCheck

// The vertical pass of one map: its window of horizontally blurred rows and its state.
struct VerticalState {
  std::vector<float> window;  // kWindow rows
  std::vector<float> p1, p2;  // 3 terms x width
  std::vector<float> out;     // the latest output row

  explicit VerticalState(size_t width)
      : window(width * kWindow), p1(width * 3), p2(width * 3), out(width) {}
  // Rows share slots modulo kWindow: row 15 takes slot 4, where row 4 was. When row n+4 is pushed
  // it replaces row n-7, which no step needs any more.
  float* Row(int r, size_t width) {
    return window.data() + static_cast<size_t>(((r % kWindow) + kWindow) % kWindow) * width;
  }
};

class Pass {
 public:
  // With `weights` and `sink`: the shares, through the convolution.
  Pass(const LinearImage& a, const LinearImage& b, const internal::ShareWeights* weights,
       const ShareRowSink& sink, const StopCheck& stop)
      : a_(a),
        b_(b),
        weights_(weights),
        sink_(sink),
        stop_(stop),
        convolve_(weights != nullptr),
        k_(internal::ActiveKernels()),
        width_(static_cast<size_t>(a.width)),
        xyb_(2 * 3 * kXybRows * width_),
        products_(3 * width_),
        share_(width_),
        zeros_(convolve_ ? width_ : 0, 0.0f) {
    // Fifteen states, one for each map of each plane. Their vectors start at zero, so the
    // recursive blur begins as if the rows above the image were zero.
    for (int i = 0; i < 3 * kMaps; ++i) vertical_.emplace_back(width_);
  }

  ScaleTerms Run() {
    ScaleTerms terms;
    terms.width = a_.width;
    terms.height = a_.height;
    const int h = a_.height;
    // The four steps below zero only load rows 0 to 3 and advance the blur; output starts at n =
    // 0, once row 4 is in.
    for (int n = -4; n < h; ++n) {
      // A stop leaves the sums covering only the rows done so far, and the caller has to discard
      // them. The first question comes at n = 0, then at 64, 128 and so on.
      if (stop_ && n % kStopEvery == 0 && stop_()) break;
      const bool fresh = n + 4 < h;
      if (fresh) PushRow(n + 4);
      for (int i = 0; i < 3 * kMaps; ++i) {
        VerticalState& v = vertical_[i];
        if (convolve_) {
          if (n >= 0) Convolve(&v, n, h);
          continue;
        }
        // The recursive step takes the row entering the window and the one leaving it; null stands
        // for a row outside the image. At n = 2 row 6 enters and nothing leaves, at n = 6 row 10
        // enters and row 0 leaves.
        const float* newer = fresh ? v.Row(n + 4, width_) : nullptr;
        const float* older = n >= 6 ? v.Row(n - 6, width_) : nullptr;
        k_.verticalStep(newer, older, v.p1.data(), v.p2.data(), n >= 0 ? v.out.data() : nullptr,
                        width_);
      }
      if (n >= 0) ErrorTerms(n, &terms);
    }
    return terms;
  }

 private:
  // Rows are grouped by image, then plane, then ring slot: image 1, plane 2, y = 7 is row
  // (1*3+2)*5 + 2 = 27 of the 30.
  float* Xyb(int image, int c, int y) {
    return xyb_.data() + ((static_cast<size_t>(image) * 3 + c) * kXybRows + y % kXybRows) * width_;
  }

  // Output row n of a map's vertical convolution; its window holds rows n-6 .. n+4.
  void Convolve(VerticalState* v, int n, int h) {
    const float* rows[9];
    for (int k = 0; k < 9; ++k) {
      const int r = n - 4 + k;
      // The range test also keeps stale rows out: with h = 20 and n = 19, row 20 would map to slot
      // 9, which still holds row 9.
      rows[k] = r >= 0 && r < h ? v->Row(r, width_) : zeros_.data();
    }
    k_.convolveColumn(rows, v->out.data(), width_);
  }

  // Row y of both images into positive XYB, its maps blurred horizontally into the windows.
  void PushRow(int y) {
    const LinearImage* images[2] = {&a_, &b_};
    for (int i = 0; i < 2; ++i) {
      const LinearImage& img = *images[i];
      k_.toXyb(img.Row(0, y), img.Row(1, y), img.Row(2, y), width_, Xyb(i, 0, y), Xyb(i, 1, y),
               Xyb(i, 2, y));
    }
    const int w = static_cast<int>(width_);
    for (int c = 0; c < 3; ++c) {
      const float* x1 = Xyb(0, c, y);
      const float* x2 = Xyb(1, c, y);
      // One scratch buffer serves all planes, since its three rows are blurred into the windows
      // before the next plane overwrites them.
      float* aa = products_.data();
      float* bb = aa + width_;
      float* ab = bb + width_;
      k_.products(x1, x2, width_, aa, bb, ab);
      const float* maps[kMaps] = {x1, x2, aa, bb, ab};
      for (int m = 0; m < kMaps; ++m) {
        VerticalState& v = vertical_[c * kMaps + m];
        if (convolve_) {
          k_.convolveRow(maps[m], v.Row(y, width_), w);
        } else {
          k_.blurRow(maps[m], v.Row(y, width_), w);
        }
      }
    }
  }

  void ErrorTerms(int y, ScaleTerms* terms) {
    const bool sharing = weights_ != nullptr && sink_;
    // Cleared once per row and not per plane, because all three planes are handed the same share
    // row before it goes to the sink.
    if (sharing) std::fill(share_.begin(), share_.end(), 0.0f);
    for (int c = 0; c < 3; ++c) {
      const VerticalState* v = &vertical_[c * kMaps];
      const internal::ErrorRowInputs in = {Xyb(0, c, y),    Xyb(1, c, y),    v[0].out.data(),
                                           v[1].out.data(), v[2].out.data(), v[3].out.data(),
                                           v[4].out.data()};
      k_.errorRow(in, width_, &terms->planes[c], sharing ? &weights_[c] : nullptr,
                  sharing ? share_.data() : nullptr);
    }
    if (sharing) sink_(y, share_.data());
  }

  // The images, the sink and the stop check are held by reference, so they must outlive the pass.
  const LinearImage& a_;
  const LinearImage& b_;
  const internal::ShareWeights* weights_;
  const ShareRowSink& sink_;
  const StopCheck& stop_;
  bool convolve_;
  const Kernels& k_;
  // Members are initialised in the order declared here, so width_ and convolve_ must stay above
  // the buffers whose sizes use them.
  size_t width_;
  std::vector<float> xyb_;       // 2 images x 3 planes x kXybRows rows
  std::vector<float> products_;  // 3 rows
  std::vector<float> share_;
  std::vector<float> zeros_;             // a row outside the image, for the convolution
  std::vector<VerticalState> vertical_;  // plane-major: 3 x kMaps
};

}  // namespace

ScaleTerms RunScale(const LinearImage& original, const LinearImage& distorted,
                    const StopCheck& stop) {
  // The null sink becomes a temporary that lives until the end of this statement; construction and
  // Run must stay in one expression, or sink_ would dangle.
  return Pass(original, distorted, nullptr, nullptr, stop).Run();
}

void RunShares(const LinearImage& original, const LinearImage& distorted,
               const internal::ShareWeights weights[3], const ShareRowSink& sink,
               const StopCheck& stop) {
  Pass(original, distorted, weights, sink, stop).Run();
}

// Averages blocks of 2x2 pixels, rounding odd sizes up and repeating the last row or column: a
// width of 5 gives 3, and the third output pixel takes column 4 twice.
LinearImage Downsample(const LinearImage& image) {
  LinearImage out;
  out.Allocate((image.width + 1) / 2, (image.height + 1) / 2);
  const int lastX = image.width - 1, lastY = image.height - 1;
  for (int c = 0; c < 3; ++c) {
    for (int oy = 0; oy < out.height; ++oy) {
      const float* r0 = image.Row(c, std::min(oy * 2, lastY));
      const float* r1 = image.Row(c, std::min(oy * 2 + 1, lastY));
      float* o = out.Row(c, oy);
      for (int ox = 0; ox < out.width; ++ox) {
        const int x0 = ox * 2, x1 = std::min(ox * 2 + 1, lastX);
        // Float addition depends on its order, so regrouping these four sums could change the
        // rounding and with it the scores.
        float sum = 0.0f;
        sum += r0[x0];
        sum += r0[x1];
        sum += r1[x0];
        sum += r1[x1];
        o[ox] = sum * 0.25f;
      }
    }
  }
  return out;
}

}  // namespace core::quality
