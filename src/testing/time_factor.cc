/*
 * Parses the environment variable on first use and keeps the result, so later changes to it have
 * no effect.
 */
#include "testing/time_factor.h"

#include <cstdlib>
#include <string>

namespace core::testing {

double TimeFactor() {
  static const double factor = [] {
    const char* text = std::getenv("CORE_TEST_TIME_FACTOR");
    if (text == nullptr) return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // The whole text must be a number: "2x" gives 1.0, as does "0.5".
    return end != text && *end == '\0' && value >= 1 ? value : 1.0;
  }();
  return factor;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds guard) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
      static_cast<double>(guard.count()) * TimeFactor()));
}

}  // namespace core::testing
