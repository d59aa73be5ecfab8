// The one way every external image tool is run: by its bare name from the tool folder the
// runner was made with, with an argument vector and no shell, the tool folder as its working
// folder and an empty standard input. Each run is bounded by the runner's ToolLimits (address
// space, CPU time, and a wall clock scaled to the image the runner was sized for), and a
// runner made with a cancel token kills its tool and reaps it once the token is cancelled.
// Callable from any number of threads at once; calls share only the read-only tool folder, the
// limits and the token.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/tool_limits.h"
#include "util/cancel_token.h"
#include "util/error.h"

namespace core::imaging {

// Which of its limits ended a tool run.
enum class ToolLimitHit { kNone, kCpu, kWallClock };

struct ExecuteResult {
  // The tool's standard output; empty unless it exited with status 0.
  std::vector<uint8_t> output;
  // None after exit status 0 with nothing on standard error. Otherwise: after status 0, the
  // standard error text; after another status N, "exit status N" and, when standard error is
  // not empty, "|" and its text ("terminated by signal N" stands for the exit status when a
  // signal ended the tool); when a limit ended it, "<tool> stopped: over its wall-clock limit
  // of <s> s" or "... CPU limit of <s> s"; when the tool could not start, "<path>:
  // <reason>"; when the runner's token was cancelled, util::CancelledError() (the tool was
  // killed or never started).
  util::Error err;
  // The tool ran and exited with status 0; only then may a warning list clear `err`.
  bool exitedZero = false;
  // How the tool ended, as fields of their own: its exit status when it exited, else the
  // signal that ended it (0 when it never ran), and which limit, if any, ended it.
  std::optional<int> exitStatus;
  int termSignal = 0;
  ToolLimitHit limitHit = ToolLimitHit::kNone;
  // Everything the tool wrote to standard error.
  std::string standardError;
};

class ToolRunner {
 public:
  // With `cancel` (which must outlive the runner and its copies), every run stops once it is
  // cancelled; without it, runs are never cancelled. The first form runs tools with the
  // default ToolLimits.
  explicit ToolRunner(std::string folder, const util::CancelToken* cancel = nullptr)
      : ToolRunner(std::move(folder), ToolLimits{}, cancel) {}
  ToolRunner(std::string folder, const ToolLimits& limits, const util::CancelToken* cancel)
      : folder_(std::move(folder)), limits_(limits), cancel_(cancel) {}
  ToolRunner(const ToolRunner& other)
      : folder_(other.folder_),
        limits_(other.limits_),
        cancel_(other.cancel_),
        imagePixels_(other.imagePixels_.load(std::memory_order_relaxed)) {}
  ToolRunner& operator=(const ToolRunner&) = delete;

  // Runs the tool `name` (no folder, no suffix) from the tool folder with `args` (after the
  // program name, passed unchanged). The path is the tool folder joined with the name and the
  // platform's executable suffix; with an empty tool folder the bare name is looked up through
  // the program search and the tool runs in the process's own working folder. Every run that
  // returns an error writes one error-level log line "[cmd] <path>: <error text>" with the
  // fields "std" (standard output) and "err" (standard error).
  ExecuteResult Execute(std::string_view name, const std::vector<std::string>& args) const;

  const std::string& folder() const { return folder_; }
  const ToolLimits& limits() const { return limits_; }

  // From now on each tool run gets the wall clock for an image of `pixels` pixels. A runner
  // serves one compression: the pipeline sizes it once, from the image's header, before any
  // tool runs. Unsized, a run gets the base wall clock only.
  void SizeFor(int64_t pixels) const { imagePixels_.store(pixels, std::memory_order_relaxed); }

  // Whether the work this runner serves has been cancelled: work that runs several tools asks
  // it between them and stops cleanly.
  bool Cancelled() const { return cancel_ != nullptr && cancel_->Cancelled(); }

 private:
  std::string folder_;
  ToolLimits limits_;
  const util::CancelToken* cancel_;
  mutable std::atomic<int64_t> imagePixels_{0};
};

// None when `err` is none or its text contains one of `warningWhitelist` (case-sensitive; an
// empty entry matches every text); otherwise `err` itself.
util::Error resumeInWarningList(const util::Error& err,
                                std::span<const std::string_view> warningWhitelist);

// The error of `run` after the warning list, which applies only to a run that exited with
// status 0 and is matched against its standard error: a tool that failed keeps its error even
// when its standard error also holds a listed warning, and so does a tool that never started.
util::Error resumeCleanExitWarnings(const ExecuteResult& run,
                                    std::span<const std::string_view> warningWhitelist);

}  // namespace core::imaging
