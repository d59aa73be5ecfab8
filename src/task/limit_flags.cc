#include "task/limit_flags.h"

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace core::task {
namespace {

// The value of `name`, or `fallback`; a value below `least` is named in `error`.
int64_t Read(const util::ParsedFlags& flags, std::string_view name, int64_t fallback, int64_t least,
             std::string& error) {
  const int64_t value = flags.Int(name, fallback);
  if (value < least && error.empty()) {
    error = fmt::format("-{}: {} is below {}", name, value, least);
  }
  return value;
}

}  // namespace

WorkLimitsResult ReadWorkLimits(const util::ParsedFlags& flags) {
  WorkLimitsResult r;
  imaging::ToolLimits& t = r.limits.tools;
  std::string& e = r.error;
  t.maxPixels = Read(flags, "maxPixels", t.maxPixels, 1, e);
  t.maxSide = Read(flags, "maxSide", t.maxSide, 1, e);
  // Above 2^40 MiB a byte count no longer fits; no machine has that much to limit.
  constexpr int64_t kMiB = 1 << 20;
  const int64_t memory =
      Read(flags, "toolMemoryMiB", static_cast<int64_t>(t.memoryBytes / kMiB), 0, e);
  t.memoryBytes = static_cast<uint64_t>(std::min<int64_t>(memory, int64_t{1} << 40)) * kMiB;
  t.cpuSeconds = static_cast<uint64_t>(
      Read(flags, "toolCpuSeconds", static_cast<int64_t>(t.cpuSeconds), 0, e));
  t.wallBase = std::chrono::milliseconds(Read(flags, "toolTimeMs", t.wallBase.count(), 0, e));
  t.wallPerMegapixel = std::chrono::milliseconds(
      Read(flags, "toolTimePerMegapixelMs", t.wallPerMegapixel.count(), 0, e));
  r.limits.compressTimeout = std::chrono::milliseconds(
      Read(flags, "compressTimeoutMs", r.limits.compressTimeout.count(), 0, e));
  return r;
}

}  // namespace core::task
