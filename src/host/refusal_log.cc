/*
 * Counts under the lock, but builds and writes the line after releasing it, so that slow output
 * doesn't hold up other callers.
 */
#include "host/refusal_log.h"

#include "util/log.h"

namespace core::host {

void RefusalLog::Refused(uint64_t key) {
  const auto now = clock_();
  uint64_t count = 0;
  {
    util::MutexLock lock(&mu_);
    auto [it, first] = entries_.try_emplace(key);
    Entry& entry = it->second;
    ++entry.unreported;
    // A new entry has no last line yet, so `first` decides.
    if (!first && now - entry.lastLine < kPeriod) return;
    count = entry.unreported;
    entry.unreported = 0;
    entry.lastLine = now;
  }
  util::LogWarn("{}", describe_(key, count));
}

}  // namespace core::host
