// The flags that bound the work of a compression, spelled alike by the server and the
// compress command: the largest image given to the tools, what each tool run may use, and how
// long one compression may run. Pure functions; callable from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>

#include "imaging/tool_limits.h"
#include "util/flag_parser.h"

namespace core::task {

struct WorkLimits {
  imaging::ToolLimits tools;
  // A compression still running after this long is ended ("COMPRESS_TIMEOUT"); 0: never.
  std::chrono::milliseconds compressTimeout{3'600'000};
};

inline constexpr util::FlagDef kLimitFlags[] = {
    {"maxPixels", util::FlagKind::kInt,
     "largest image compressed, in pixels (canvas, each frame, all frames)", "268435456"},
    {"maxSide", util::FlagKind::kInt, "largest width or height compressed, in pixels", "65535"},
    {"toolMemoryMiB", util::FlagKind::kInt, "address space of each tool run in MiB (0: no limit)",
     "12288"},
    {"toolCpuSeconds", util::FlagKind::kInt, "CPU time of each tool run (0: no limit)", "620"},
    {"toolTimeMs", util::FlagKind::kInt, "wall clock of each tool run, base", "30000"},
    {"toolTimePerMegapixelMs", util::FlagKind::kInt,
     "wall clock of each tool run, added per megapixel of the image", "4000"},
    {"compressTimeoutMs", util::FlagKind::kInt,
     "wall clock of one compression, all its tools together (0: no limit)", "3600000"},
};

// `own` followed by kLimitFlags, for a command's flag table.
template <size_t N>
constexpr std::array<util::FlagDef, N + std::size(kLimitFlags)> WithLimitFlags(
    const util::FlagDef (&own)[N]) {
  std::array<util::FlagDef, N + std::size(kLimitFlags)> all{};
  size_t i = 0;
  for (const util::FlagDef& f : own) all[i++] = f;
  for (const util::FlagDef& f : kLimitFlags) all[i++] = f;
  return all;
}

struct WorkLimitsResult {
  WorkLimits limits;
  std::string error;  // a value out of range; empty when every value is usable
};

// The limits given in `flags` (parsed against a table with kLimitFlags), the defaults for the
// rest. A negative value, or a pixel limit or side below 1, is an error.
WorkLimitsResult ReadWorkLimits(const util::ParsedFlags& flags);

}  // namespace core::task
