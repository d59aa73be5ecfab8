#include "cli/progress_bar.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace core::cli {
namespace {

struct LineCase {
  Progress p;
  int columns;
  std::string want;
};

TEST(ProgressLineTest, LaysOutTheBarCountsSavedBytesTimeAndEstimate) {
  const std::vector<LineCase> cases = {
      // Under way: the estimate is the remaining images at the pace so far, rounded up, while
      // the elapsed time is rounded down.
      {{3, 4, 0, 9.4, true}, 40, "[====> ] 3/4  saved 0 B  0:09  ETA 0:04"},
      // Nothing done yet: no estimate, the bar's head at its start.
      {{0, 4, 0, 2, true}, 40, "[>               ] 0/4  saved 0 B  0:02"},
      // All done: a full bar of at most 40 columns, however wide the terminal.
      {{4, 4, 1536, 75, true}, 200, "[" + std::string(40, '=') + "] 4/4  saved 1.5 KiB  1:15"},
      // A restore saves nothing and says nothing about it.
      {{1, 2, 0, 10, false}, 30, "[===>   ] 1/2  0:10  ETA 0:10"},
      // Too narrow for a bar: the text alone, cut at the edge.
      {{3, 4, 0, 9, true}, 20, "3/4  saved 0 B  0:09"},
      {{3, 4, 0, 9, true}, 0, ""},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(ProgressLine(c.p, c.columns, /*colour=*/false), c.want) << c.columns;
  }
}

TEST(ProgressLineTest, NeverWiderThanItsColumnsAndColoursOnlyTheBar) {
  const Progress p{1234, 99999, int64_t{5} << 30, 3700, true};
  const std::regex sgr("\x1b\\[[0-9;]*m");
  for (int columns = 1; columns <= 120; ++columns) {
    const std::string plain = ProgressLine(p, columns, false);
    EXPECT_LE(plain.size(), static_cast<size_t>(columns)) << plain;
    const std::string coloured = ProgressLine(p, columns, true);
    EXPECT_EQ(std::regex_replace(coloured, sgr, ""), plain) << columns;
    // The bar, when there is one, is painted; the text beside it never is.
    EXPECT_EQ(coloured != plain, plain.starts_with("[")) << columns;
  }
}

}  // namespace
}  // namespace core::cli
