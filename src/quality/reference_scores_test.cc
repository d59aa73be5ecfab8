// The score of every pair of testdata/metrics against the published program's (reference.tsv)
// and against this implementation's own figures, which pin its arithmetic: a change of
// rounding anywhere in the pipeline moves them by far more than the tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "quality/compare.h"

namespace core::quality {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Set when the compiler announces address or thread sanitizing through its predefined macros; the
// test then leaves out its largest pairs.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The build passes the directory in as a string literal; it holds reference.tsv and the pairs
// folder.
const std::string kDir = CORE_METRICS_DIR;

// One row of the table below. The name is the key and must equal the distorted file's name in
// reference.tsv exactly.
struct Pinned {
  const char* distorted;
  double own;
};

// This implementation's scores, to 1e-4.
constexpr Pinned kPinned[] = {
    {"basn2c08-rgb8.pngquant.png", 95.730956},
    {"basn2c08-rgb8.webp50.webp", 34.481655},
    {"basn2c08-rgb8.webp90.webp", 43.568546},
    {"gray-icc-gamma22.q30.jpg", 50.072859},
    {"gray-icc-gamma22.q67.jpg", 73.468482},
    {"gray-icc-gamma22.q90.jpg", 89.574764},
    {"gray-icc-gamma22.webp75.webp", 52.745174},
    {"iccp-displayp3.pngquant.png", 98.794693},
    {"iccp-displayp3.webp50.webp", 97.147372},
    {"iccp-displayp3.webp90.webp", 96.771470},
    {"large-jolla-3264x2448-xmp.q30.jpg", 44.027869},
    {"large-jolla-3264x2448-xmp.q67.jpg", 75.708127},
    {"large-jolla-3264x2448-xmp.q90.jpg", 91.316319},
    {"large-jolla-3264x2448-xmp.webp75.webp", 65.478356},
    {"photo-no-ancillary.pngquant.png", 75.787696},
    {"photo-no-ancillary.webp50.webp", 65.715500},
    {"photo-no-ancillary.webp90.webp", 85.237901},
    {"progressive-icc-big-512k.q30.jpg", 49.889635},
    {"progressive-icc-big-512k.q67.jpg", 73.058620},
    {"progressive-icc-big-512k.q90.jpg", 86.546585},
    {"progressive-icc-big-512k.webp75.webp", 45.974149},
    {"screenshot-ui-rgb.pngquant.png", 87.092163},
    {"screenshot-ui-rgb.webp50.webp", 66.427853},
    {"screenshot-ui-rgb.webp90.webp", 76.773987},
    {"srgb-rgba-photo.pngquant.png", 89.717624},
    {"srgb-rgba-photo.webp50.webp", 75.114698},
    {"srgb-rgba-photo.webp90.webp", 86.004578},
    {"xmp-icc-bluesquare.q30.jpg", 71.493243},
    {"xmp-icc-bluesquare.q67.jpg", 86.578987},
    {"xmp-icc-bluesquare.q90.jpg", 94.040414},
    {"xmp-icc-bluesquare.webp75.webp", 84.352689},
};

// Reads the table into a map from distorted file to its original and the published score. Fields
// are split at white space, so file names must not contain any. A file that does not open gives an
// empty map, which the test's size check catches.
std::map<std::string, std::pair<std::string, double>> ReadReference() {
  std::map<std::string, std::pair<std::string, double>> rows;
  std::ifstream in(kDir + "/reference.tsv");
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string original, distorted;
    double score = 0;
    // A line without two names and a number is skipped, and a repeated distorted name overwrites
    // the earlier row; either way the map ends up smaller than the table.
    if (fields >> original >> distorted >> score) rows[distorted] = {original, score};
  }
  return rows;
}

TEST(ReferenceScoresTest, EveryPairMatchesTheReferenceAndItsPinnedScore) {
  const auto reference = ReadReference();
  // Without this count an empty or shortened table would let the loop pass with little or nothing
  // compared. A new pair needs a row in reference.tsv, an entry in kPinned and a higher number
  // here.
  ASSERT_EQ(reference.size(), 31u);
  for (const auto& [distorted, row] : reference) {
    SCOPED_TRACE(distorted);
    const bool large = distorted.find("3264x2448") != std::string::npos;
    // These four pairs have about 8 million pixels each (3264 x 2448), which is slow under a
    // sanitizer.
    if (large && kSanitized) continue;
    auto result = CompareFiles(kDir + "/pairs/" + row.first, kDir + "/pairs/" + distorted);
    ASSERT_FALSE(result.err) << result.err.Text();
    // The published score is matched loosely, with twice the room for the screenshot pairs, while
    // the pinned score further down is matched to 1e-4.
    const double tolerance = distorted.starts_with("screenshot-ui-rgb") ? 1.0 : 0.5;
    EXPECT_NEAR(result.value.score, row.second, tolerance);
    const auto pinned = std::find_if(std::begin(kPinned), std::end(kPinned),
                                     [&](const Pinned& p) { return distorted == p.distorted; });
    // This has to be an ASSERT, because the next line dereferences the iterator. It ends the whole
    // test, whereas a score that is off only records a failure and the loop goes on.
    ASSERT_NE(pinned, std::end(kPinned));
    EXPECT_NEAR(result.value.score, pinned->own, 1e-4);
  }
}

}  // namespace
}  // namespace core::quality
