// Truncation of a computed size toward zero into a signed 64-bit integer, saturating where
// the value does not fit (a huge requested size must not overflow) and giving 0 for NaN.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace core::engine {

inline int64_t TruncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; every double below it converts without overflow.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace core::engine
