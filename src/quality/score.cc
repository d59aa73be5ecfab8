/*
 * Turns the per-scale sums of the error maps into a score, and splits the same weighted sum back
 * over the pixels. WeightedSum normalises each scale's sums by its pixel count and adds them under
 * fixed weights; ScoreFromSum bends that total into a number with 100 as its best, and ReadingOf
 * puts the number into words. ShareWeightsOf goes through the same weight lookup and fourth-root
 * norm as WeightedSum, so a change to either helper moves the score and the shares together. The
 * list of scales must be complete before any of this, because its length decides which weight a
 * term gets.
 */
#include "quality/score.h"

#include <cmath>

namespace core::quality {
namespace {

// Sizes the table at 3 x 6 x 6 = 108 entries. A list of scales given to the functions below must
// be no longer than this, or the lookup would run past the table's end.
constexpr int kMaxScales = 6;

// Per plane (X, Y, B), per scale (0 to 5): 1-norm error, artefact, detail lost, then the same
// three 4-norms.
constexpr double kWeights[3 * kMaxScales * 6] = {0.0,
                                                 0.0007376606707406586,
                                                 0.0,
                                                 0.0,
                                                 0.0007793481682867309,
                                                 0.0,
                                                 0.0,
                                                 0.0004371155730107379,
                                                 0.0,
                                                 1.1041726426657346,
                                                 0.00066284834129271,
                                                 0.00015231632783718752,
                                                 0.0,
                                                 0.0016406437456599754,
                                                 0.0,
                                                 1.8422455520539298,
                                                 11.441172603757666,
                                                 0.0,
                                                 0.0007989109436015163,
                                                 0.000176816438078653,
                                                 0.0,
                                                 1.8787594979546387,
                                                 10.94906990605142,
                                                 0.0,
                                                 0.0007289346991508072,
                                                 0.9677937080626833,
                                                 0.0,
                                                 0.00014003424285435884,
                                                 0.9981766977854967,
                                                 0.00031949755934435053,
                                                 0.0004550992113792063,
                                                 0.0,
                                                 0.0,
                                                 0.0013648766163243398,
                                                 0.0,
                                                 0.0,
                                                 0.0,
                                                 0.0,
                                                 0.0,
                                                 7.466890328078848,
                                                 0.0,
                                                 17.445833984131262,
                                                 0.0006235601634041466,
                                                 0.0,
                                                 0.0,
                                                 6.683678146179332,
                                                 0.00037724407979611296,
                                                 1.027889937768264,
                                                 225.20515300849274,
                                                 0.0,
                                                 0.0,
                                                 19.213238186143016,
                                                 0.0011401524586618361,
                                                 0.001237755635509985,
                                                 176.39317598450694,
                                                 0.0,
                                                 0.0,
                                                 24.43300999870476,
                                                 0.28520802612117757,
                                                 0.0004485436923833408,
                                                 0.0,
                                                 0.0,
                                                 0.0,
                                                 34.77906344483772,
                                                 44.835625328877896,
                                                 0.0,
                                                 0.0,
                                                 0.0,
                                                 0.0,
                                                 0.0,
                                                 0.0,
                                                 0.0,
                                                 0.0,
                                                 0.0008680556573291698,
                                                 0.0,
                                                 0.0,
                                                 0.0,
                                                 0.0,
                                                 0.0,
                                                 0.0005313191874358747,
                                                 0.0,
                                                 0.00016533814161379112,
                                                 0.0,
                                                 0.0,
                                                 0.0,
                                                 0.0,
                                                 0.0,
                                                 0.0004179171803251336,
                                                 0.0017290828234722833,
                                                 0.0,
                                                 0.0020827005846636437,
                                                 0.0,
                                                 0.0,
                                                 8.826982764996862,
                                                 23.19243343998926,
                                                 0.0,
                                                 95.1080498811086,
                                                 0.9863978034400682,
                                                 0.9834382792465353,
                                                 0.0012286405048278493,
                                                 171.2667255897307,
                                                 0.9807858872435379,
                                                 0.0,
                                                 0.0,
                                                 0.0,
                                                 0.0005130064588990679,
                                                 0.0,
                                                 0.00010854057858411537};

// The weight of (plane, scale, norm, map) when `scales` scales exist.
double Weight(size_t scales, int plane, size_t scale, int norm, int map) {
  // The stride of a plane is the actual number of scales, not kMaxScales. With 6 scales plane 1
  // starts at (1 * 6 * 2) * 3 = 36 and the last index is 107; with 4 scales plane 1 starts at 24
  // and the last index is ((2 * 4 + 3) * 2 + 1) * 3 + 2 = 71, so the final 36 entries go unread.
  return kWeights[((plane * scales + scale) * 2 + norm) * 3 + map];
}

// The sums' layout per plane: d, d^4, artefact, artefact^4, lost, lost^4.
double OneNorm(const ScaleTerms& s, int plane, int map) {
  // The cast comes first so that the product is taken in double: 50000 x 50000 is 2.5e9, more than
  // a 32-bit int holds. Width and height must both be nonzero, or the inverse is infinite.
  const double inv = 1.0 / (static_cast<double>(s.width) * s.height);
  // Plain sums sit in the even slots: maps 0, 1 and 2 read slots 0, 2 and 4.
  return inv * s.planes[plane].v[map * 2];
}
double FourNorm(const ScaleTerms& s, int plane, int map) {
  const double inv = 1.0 / (static_cast<double>(s.width) * s.height);
  // Fourth powers sit in the odd slots. Two square roots make the fourth root, which brings the
  // mean back to the magnitude of the errors themselves: over 4 pixels, a sum of 64 gives a mean
  // of 16 and a norm of 2.
  return std::sqrt(std::sqrt(inv * s.planes[plane].v[map * 2 + 1]));
}

}  // namespace

// An empty list sums to 0, which ScoreFromSum turns into 100.
double WeightedSum(const std::vector<ScaleTerms>& scales) {
  double sum = 0.0;
  for (int plane = 0; plane < 3; ++plane) {
    for (size_t scale = 0; scale < scales.size(); ++scale) {
      for (int map = 0; map < 3; ++map) {
        sum += Weight(scales.size(), plane, scale, 0, map) *
               std::abs(OneNorm(scales[scale], plane, map));
      }
      // A second loop, rather than one shared with the 1-norms, keeps the additions in table
      // order. Merging the two would add the same terms in another order and could change the last
      // digits of the sum.
      for (int map = 0; map < 3; ++map) {
        sum += Weight(scales.size(), plane, scale, 1, map) *
               std::abs(FourNorm(scales[scale], plane, map));
      }
    }
  }
  return sum;
}

// There is no clamp at the bottom: once the cubic's value passes about 39 the result is negative.
// As worked values, a sum of 1 gives about 83.6 and a sum of 10 about 33.6.
double ScoreFromSum(double sum) {
  double s = sum * 0.9562382616834844;
  // The right-hand side reads the old s throughout; the cubic's value replaces it only once
  // complete.
  s = 2.326765642916932 * s - 0.020884521182843837 * s * s + 6.248496625763138e-05 * s * s * s;
  // The test also guards the power, since a negative base with a fractional exponent gives NaN.
  if (s > 0) return 100.0 - 10.0 * std::pow(s, 0.6276336467831387);
  return 100.0;
}

// Needs the whole list although it describes one scale, because the list's length selects the
// weights. `scale` must be a valid index into it.
void ShareWeightsOf(const std::vector<ScaleTerms>& scales, size_t scale,
                    internal::ShareWeights out[3]) {
  const ScaleTerms& s = scales[scale];
  const double pixels = static_cast<double>(s.width) * s.height;
  for (int plane = 0; plane < 3; ++plane) {
    for (int map = 0; map < 3; ++map) {
      // Multiplied by each pixel's error and added over the scale, this gives back the weight
      // times the 1-norm, the very term WeightedSum adds.
      out[plane].a[map] = Weight(scales.size(), plane, scale, 0, map) / pixels;
      // The raw sum, not yet divided by the pixel count; FourNorm below does that division itself.
      const double fourth = s.planes[plane].v[map * 2 + 1];
      // Chosen so that the fourth powers, each multiplied by this factor, add up to the weight
      // times the norm. With 4 pixels and a sum of 64 the norm is 2 and the factor is weight * 2 /
      // 64; over the full 64 that makes 2 * weight. A sum of 0 has no error to share out, and
      // dividing by it would give NaN, hence the plain 0.
      out[plane].b[map] = fourth > 0 ? Weight(scales.size(), plane, scale, 1, map) *
                                           FourNorm(s, plane, map) / fourth
                                     : 0.0;
    }
  }
}

// The views point at string literals, so they stay valid for the life of the program.
std::string_view ReadingOf(double score, bool identical) {
  // Decided by the flag alone, before the score is looked at: a pair that scores 100 without being
  // identical reads "visually lossless".
  if (identical) return "identical";
  // The tests run from the highest bound down and the first match wins, so each lower bound is
  // inclusive and 89.9 falls to "excellent". Reordering them would hide the upper bands.
  if (score >= 90) return "visually lossless";
  if (score >= 85) return "excellent";
  if (score >= 80) return "very high";
  if (score >= 70) return "high";
  if (score >= 50) return "medium";
  if (score >= 30) return "low";
  return "very low";
}

}  // namespace core::quality
