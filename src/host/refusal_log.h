// Counts refused connections and reports them in at most one warning line per key and minute:
// the first refusal of a key is logged at once, later ones are counted and logged, with
// their count, by the first refusal a minute or more after that key's last line. So a flood
// of refusals cannot flood the log. Callable from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace core::host {

class RefusalLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `describe(key, count)` builds the warning text for `count` refusals of `key`.
  explicit RefusalLog(std::function<std::string(uint64_t key, uint64_t count)> describe,
                      Clock clock = std::chrono::steady_clock::now)
      : describe_(std::move(describe)), clock_(std::move(clock)) {}

  void Refused(uint64_t key) EXCLUDES(mu_);

  static constexpr std::chrono::seconds kPeriod{60};

 private:
  struct Entry {
    std::chrono::steady_clock::time_point lastLine;
    uint64_t unreported = 0;
  };

  const std::function<std::string(uint64_t, uint64_t)> describe_;
  const Clock clock_;
  util::Mutex mu_;
  std::map<uint64_t, Entry> entries_ GUARDED_BY(mu_);
};

}  // namespace core::host
