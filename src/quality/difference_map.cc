/*
 * Draws where a comparison loses its points, as a colour picture with a legend. Compute has
 * ComparePrepared score the pair and, through the visitor, rebuilds a full-size cost map each time
 * a background scores lower than those before it. Accumulate spreads the shares of each scale over
 * that map, and Colour converts the sums to points and then to colours. DifferenceMapOf turns a
 * failed allocation into an error, and WriteDifferenceMap adds decoding in front and the PNG file
 * behind.
 */
#include "quality/difference_map.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "imaging/png_encode.h"
#include "quality/linear_colour.h"
#include "quality/score.h"
#include "util/atomic_write.h"
#include "util/temp_record.h"

namespace core::quality {
namespace {

constexpr double kDarkBelow = 0.1;  // points
constexpr double kBrightAt = 30.0;  // points

// The colour scale's stops, from the faintest cost shown to the strongest.
constexpr uint8_t kStops[5][3] = {
    {60, 15, 110}, {150, 30, 120}, {230, 80, 50}, {250, 170, 20}, {255, 255, 200}};

// Places points on a logarithmic scale from 0 at 0.1 to 1 at 30: 1 point lands at 1 / 2.477, about
// 0.40, and 10 points at about 0.81. Anything above 30 shares the last colour.
double Position(double points) {
  return std::clamp(std::log10(points / kDarkBelow) / std::log10(kBrightAt / kDarkBelow), 0.0, 1.0);
}

void RampColour(double t, uint8_t rgb[3]) {
  const double scaled = t * 4.0;
  // Capped at 3 so that t = 1 gives i = 3 and f = 1, which is the last stop, without reading past
  // the table. For t = 0.5, i is 2 and f is 0, exactly the middle stop.
  const int i = std::min(static_cast<int>(scaled), 3);
  const double f = scaled - i;
  for (int c = 0; c < 3; ++c) {
    rgb[c] =
        static_cast<uint8_t>(std::lround(kStops[i][c] + (kStops[i + 1][c] - kStops[i][c]) * f));
  }
}

// Glyphs 3 wide and 5 high, one row per 3 bits (high bit left), for the legend's labels.
struct Glyph {
  char c;
  uint8_t rows[5];
};
constexpr Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'3', {7, 1, 3, 1, 7}},
    {'.', {0, 0, 0, 0, 2}}, {'p', {0, 7, 5, 7, 4}}, {'t', {2, 7, 2, 2, 3}},
};

// Pixels outside the image are dropped, so callers may draw across an edge. The image must have
// three bytes per pixel.
void Put(imaging::Image* image, int x, int y, const uint8_t rgb[3]) {
  if (x < 0 || y < 0 || x >= image->width || y >= image->height) return;
  uint8_t* p = &image->pixels[(static_cast<size_t>(y) * image->width + x) * 3];
  p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2];
}

// `text` at (x, y), each glyph pixel drawn as a 2x2 square.
void DrawText(imaging::Image* image, int x, int y, std::string_view text) {
  constexpr uint8_t kWhite[3] = {230, 230, 230};
  for (char ch : text) {
    for (const Glyph& g : kGlyphs) {
      if (g.c != ch) continue;
      for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 3; ++col) {
          if ((g.rows[row] >> (2 - col) & 1) == 0) continue;
          // The four values of d give the offsets (0,0), (1,0), (0,1) and (1,1) of the square.
          for (int d = 0; d < 4; ++d) Put(image, x + col * 2 + d % 2, y + row * 2 + d / 2, kWhite);
        }
      }
    }
    // A glyph is 6 pixels wide once doubled, plus a gap of 2. A character without a glyph draws
    // nothing but still takes this space.
    x += 8;
  }
}

// The scale from 0.1 to 30 points with its labels, in a black box in the bottom-right corner.
void DrawLegend(imaging::Image* image) {
  constexpr int kWidth = 180, kHeight = 34, kBarLeft = 10, kBarWidth = 130;
  if (image->width < 200 || image->height < 60) return;
  const int left = image->width - kWidth - 4, top = image->height - kHeight - 4;
  constexpr uint8_t kBlack[3] = {0, 0, 0};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) Put(image, left + x, top + y, kBlack);
  }
  for (int x = 0; x < kBarWidth; ++x) {
    uint8_t rgb[3];
    // Dividing by the width less one makes the last column, 129, reach exactly 1 and so the
    // strongest colour.
    RampColour(static_cast<double>(x) / (kBarWidth - 1), rgb);
    for (int y = 4; y < 16; ++y) Put(image, left + kBarLeft + x, top + y, rgb);
  }
  for (const auto& [points, label] :
       {std::pair{0.1, "0.1"}, std::pair{1.0, "1"}, std::pair{10.0, "10"}, std::pair{30.0, "30"}}) {
    const int x =
        left + kBarLeft + static_cast<int>(std::lround(Position(points) * (kBarWidth - 1)));
    // The gap after the last character is not counted, so "0.1" is 22 wide. Centred on the bar's
    // start at left + 10 it would begin at left - 1, outside the box, and is moved to left + 2.
    const int textWidth = static_cast<int>(std::string_view(label).size()) * 8 - 2;
    // Kept inside the box at both ends.
    DrawText(image,
             std::clamp(x - textWidth / 2, left + 2, left + kBarLeft + kBarWidth - textWidth),
             top + 20, label);
  }
  DrawText(image, left + kBarLeft + kBarWidth + 10, top + 6, "pt");
}

// Adds every pixel's share at every scale of `scales` into `map` (full size).
void Accumulate(std::vector<ScalePair>& pyramid, const std::vector<ScaleTerms>& scales, int width,
                int height, std::vector<float>* map, const StopCheck& stop) {
  for (size_t s = 0; s < pyramid.size(); ++s) {
    internal::ShareWeights weights[3];
    ShareWeightsOf(scales, s, weights);
    // A pixel at scale s covers a square of 2^s full-size pixels a side. At s = 2 that is 4 x 4,
    // and each gets a sixteenth of the share, so the sum over a whole square is unchanged.
    const int factor = 1 << s;
    const float spread = 1.0f / static_cast<float>(factor * factor);
    const int scaleWidth = pyramid[s].original.width;
    RunShares(
        pyramid[s].original, pyramid[s].distorted, weights,
        [&](int y, const float* share) {
          // Squares that reach past the bottom or right edge are cut there, which keeps the writes
          // inside the map when a side is no multiple of the factor.
          const int y1 = std::min(height, (y + 1) * factor);
          for (int fy = y * factor; fy < y1; ++fy) {
            float* row = map->data() + static_cast<size_t>(fy) * width;
            for (int x = 0; x < scaleWidth; ++x) {
              const float v = share[x] * spread;
              const int x1 = std::min(width, (x + 1) * factor);
              for (int fx = x * factor; fx < x1; ++fx) row[fx] += v;
            }
          }
        },
        stop);
    // A scale's images are not needed again.
    pyramid[s] = {};
  }
}

imaging::Image Colour(const std::vector<float>& map, int width, int height) {
  imaging::Image image;
  image.width = width;
  image.height = height;
  image.format = imaging::PixelFormat::kRgb8;
  image.pixels.resize(map.size() * 3);
  const double pixels = static_cast<double>(map.size());
  for (size_t i = 0; i < map.size(); ++i) {
    // Multiplying by the pixel count asks what the whole picture would lose if every pixel cost as
    // much as this one. In a 100 x 100 picture the share is taken 10,000 times before it becomes a
    // score.
    const double points = 100.0 - ScoreFromSum(map[i] * pixels);
    internal::CostColour(points, &image.pixels[i * 3]);
  }
  DrawLegend(&image);
  return image;
}

util::Result<DifferenceMap> Compute(const PreparedPair& pair, const StopCheck& stop) {
  DifferenceMap out;
  const int width = pair.result.width, height = pair.result.height;
  // Stays all zero when the pair is equal under each background, because the visitor is then not
  // called.
  std::vector<float> map(static_cast<size_t>(width) * height, 0.0f);
  // The background that scores lowest is the one whose differences are shown.
  double shown = 101.0;
  auto comparison = ComparePrepared(
      pair,
      [&](const std::vector<ScaleTerms>& scales, std::vector<ScalePair>& pyramid) {
        const double score = ScoreOf(scales);
        // On a tie the earlier background stays. With 82 over dark and 75 over light, the map is
        // cleared and filled again for light.
        if (score >= shown) return;
        shown = score;
        std::fill(map.begin(), map.end(), 0.0f);
        // This empties the pyramid as it goes, which ComparePrepared allows: after the visitor it
        // reads only the scales.
        Accumulate(pyramid, scales, width, height, &map, stop);
      },
      stop);
  if (comparison.err) return {{}, comparison.err};
  // Accumulate reports nothing back, so a stop during its pass can go unnoticed by
  // ComparePrepared. Asking again here keeps a partly filled map from being coloured; it relies on
  // the check still answering true.
  if (stop && stop()) return {{}, ErrStopped};
  out.comparison = comparison.value;
  out.image = Colour(map, width, height);
  return {std::move(out), {}};
}

}  // namespace

namespace internal {

void CostColour(double points, uint8_t rgb[3]) {
  // Written as a negation so that NaN turns black too, and so that zero or negative points never
  // reach the logarithm.
  if (!(points >= kDarkBelow)) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    return;
  }
  RampColour(Position(points), rgb);
}

}  // namespace internal

util::Result<DifferenceMap> DifferenceMapOf(const PreparedPair& pair, const StopCheck& stop) {
  try {
    return Compute(pair, stop);
  } catch (const std::bad_alloc&) {
    return {{}, util::Error::New("out of memory")};
  }
}

util::Result<Comparison> WriteDifferenceMap(const std::string& original, const std::string& result,
                                            const std::string& output, int64_t maxPixels) {
  auto pair = PreparePair(original, result, maxPixels);
  if (pair.err) return {{}, pair.err};
  auto map = DifferenceMapOf(pair.value);
  if (map.err) return {{}, map.err};
  auto png = imaging::PNGImageToBytes(map.value.image);
  if (png.err) return {{}, png.err};
  // Reached only once the PNG is complete, so a failure in decoding, scoring or encoding leaves
  // the output path untouched.
  if (util::Error err = util::WriteFileAtomic(output, png.value, util::TempRecords{})) {
    return {{}, err};
  }
  return {map.value.comparison, {}};
}

}  // namespace core::quality
