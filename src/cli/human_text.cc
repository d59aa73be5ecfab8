/*
 * Turns byte counts and seconds into short terminal text, using units of 1024 and colon-separated
 * times.
 */
#include "cli/human_text.h"

#include <fmt/format.h>

#include <cstdlib>

namespace core::cli {

std::string FormatBytes(int64_t bytes) {
  const char* sign = bytes < 0 ? "-" : "";
  const double magnitude = std::abs(static_cast<double>(bytes));
  if (magnitude < 1024) return fmt::format("{}{} B", sign, static_cast<int64_t>(magnitude));
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = magnitude / 1024;
  size_t unit = 0;
  // Stops at the last unit, so larger sizes stay in TiB. For 1536 bytes the loop does not run and
  // the result is "1.5 KiB".
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return fmt::format("{}{:.1f} {}", sign, value, kUnits[unit]);
}

std::string FormatDuration(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const int64_t h = seconds / 3600;
  // The minutes left after whole hours: 3723 seconds are 62 minutes, so m is 2, h is 1 and s is 3,
  // giving "1:02:03".
  const int64_t m = seconds / 60 % 60;
  const int64_t s = seconds % 60;
  if (h > 0) return fmt::format("{}:{:02}:{:02}", h, m, s);
  return fmt::format("{}:{:02}", m, s);
}

}  // namespace core::cli
