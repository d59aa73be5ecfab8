/*
 * Checks a table of doubles against the exact text FormatFloatV returns, including both sides of
 * the switch to an exponent: 123456 stays plain while 1e6 becomes 1e+06.
 */
#include "util/float_format.h"

#include <gtest/gtest.h>

namespace core::util {
namespace {

TEST(FormatFloatVTest, ShortestFormWithExponentOutsideMinus4To5) {
  struct Case {
    double in;
    const char* want;
  };
  // Widening 0.99f to double keeps the float's rounding error, so its digits differ from those of
  // 0.99.
  const Case cases[] = {
      {0, "0"},
      {1, "1"},
      {0.99, "0.99"},
      {-2.5, "-2.5"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-5, "1.5e-05"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {static_cast<double>(0.99f), "0.9900000095367432"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloatV(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace core::util
