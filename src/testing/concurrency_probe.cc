/*
 * Builds a folder of links to real tools in which one tool is replaced by a sh script, and
 * measures how its runs overlap. Each script run appends a `+` line to a shared log when it starts
 * and a `-` line when the real tool has ended. The counting methods reread that log on each call,
 * so the log is the only state shared between the runs and the test.
 */
#include "testing/concurrency_probe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/exe_suffix.h"
#include "testing/time_factor.h"

namespace core::testing {

namespace fs = std::filesystem;

namespace {

// Single quotes for sh: every ' becomes '\''.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

ConcurrencyProbe::ConcurrencyProbe(const std::string& realToolDir, const std::string& tool,
                                   std::chrono::milliseconds delay, ProbeOverlap overlap)
    : log_(dir_.Path(".probe-events")), toolDir_(dir_.Path("bin")) {
  const std::string& toolsDir = toolDir_;
  fs::create_directory(toolsDir);
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(realToolDir, ec)) {
    // The link target must be absolute: a relative one would be resolved against the probe folder.
    fs::create_symlink(fs::absolute(entry.path()), fs::path(toolsDir) / entry.path().filename());
  }
  const std::string name = tool + std::string(platform::kExeSuffix);
  const fs::path wrapped = fs::path(toolsDir) / name;
  // Removes only the link. Without this, the write below would follow it and overwrite the real
  // tool.
  fs::remove(wrapped);
  const std::string real = (fs::absolute(realToolDir) / name).string();
  // Each event is one short line appended with O_APPEND, so lines of parallel runs never mix.
  constexpr int kPollMs = 10;
  // The start is logged before the wait, so a run counts itself. With overlap {2, 3}, a run goes
  // on once two are under way or three have started, so the last of three never waits for a
  // partner. A total of 0 becomes 1, which the run's own `+` already meets.
  std::ofstream(wrapped) << fmt::format(
      "#!/bin/sh\n"
      "echo + >> {0}\n"
      "i=0\n"
      "while [ $i -lt {4} ]; do\n"
      "  started=$(grep -c -e + {0}); ended=$(grep -c -e - {0})\n"
      "  if [ $((started - ended)) -ge {3} ] || [ $started -ge {5} ]; then break; fi\n"
      "  sleep {6}; i=$((i + 1))\n"
      "done\n"
      "sleep {1}\n"
      "{2} \"$@\"\n"
      "rc=$?\n"
      "echo - >> {0}\n"
      "exit $rc\n",
      shellQuote(log_), static_cast<double>(delay.count()) / 1000.0, shellQuote(real), overlap.runs,
      Scaled(std::chrono::minutes(1)).count() / kPollMs, overlap.total > 0 ? overlap.total : 1,
      kPollMs / 1000.0);
  fs::permissions(wrapped, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  std::ofstream(log_).flush();
}

std::string ConcurrencyProbe::events() const {
  std::ifstream in(log_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int ConcurrencyProbe::Runs() const {
  std::string e = events();
  return static_cast<int>(std::count(e.begin(), e.end(), '+'));
}

// Replays the log in append order: `+ + - + - -` gives 1, 2, 1, 2, 1, 0, so the result is 2. Runs
// still waiting or sleeping count as under way.
int ConcurrencyProbe::MaxConcurrent() const {
  int now = 0;
  int most = 0;
  for (char c : events()) {
    if (c == '+') most = std::max(most, ++now);
    if (c == '-') --now;
  }
  return most;
}

}  // namespace core::testing
