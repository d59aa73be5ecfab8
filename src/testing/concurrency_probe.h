// ConcurrencyProbe: a tool folder whose tools are the real ones, except one that is wrapped
// by a script counting how many runs of it are under way at once. Each run of the wrapped tool
// notes its start, waits `delay`, runs the real tool with the same arguments (its output and
// exit status pass through unchanged) and notes its end. With `overlap`, a run first waits
// until that many runs are under way or every expected run has started (a guard, scaled by
// testing::Scaled, ends the wait should neither happen), so that runs the limit allows to
// overlap do overlap however the machine schedules them. Tests only; the wrapped tool may be
// run from any number of threads at once.
#pragma once

#include <chrono>
#include <string>

#include "testing/temp_dir.h"

namespace core::testing {

struct ProbeOverlap {
  int runs = 1;   // runs under way at once that a run waits for
  int total = 0;  // runs expected in all: once this many have started, none waits
};

class ConcurrencyProbe {
 public:
  // `realToolDir`: the folder of the real tools (every entry is linked into the probe folder);
  // `tool`: the name of the tool to wrap.
  ConcurrencyProbe(const std::string& realToolDir, const std::string& tool,
                   std::chrono::milliseconds delay, ProbeOverlap overlap = {});
  ConcurrencyProbe(const ConcurrencyProbe&) = delete;
  ConcurrencyProbe& operator=(const ConcurrencyProbe&) = delete;

  // How many runs have started so far.
  int Runs() const;
  // The most runs that were under way at the same moment.
  int MaxConcurrent() const;
  // The probe's tool folder.
  const std::string& path() const { return toolDir_; }

 private:
  std::string events() const;

  TempDir dir_;
  std::string log_;
  std::string toolDir_;
};

}  // namespace core::testing
