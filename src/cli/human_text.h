// Sizes and durations as people read them on a terminal. Pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace core::cli {

// "512 B", "1.5 KiB", "12.3 MiB", "1.2 GiB"; a negative size keeps its sign.
std::string FormatBytes(int64_t bytes);

// "0:07", "12:30", "1:02:03" from whole seconds (below 0 counts as 0).
std::string FormatDuration(int64_t seconds);

}  // namespace core::cli
