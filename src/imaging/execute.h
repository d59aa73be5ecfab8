// The one way every external image tool is run: by its bare name from the tool folder the
// runner was made with, with an argument vector and no shell, the tool folder as its working
// folder and an empty standard input. Blocks until the tool has exited; no time limit, but a
// runner made with a cancel token kills its tool and reaps it once the token is cancelled.
// Callable from any number of threads at once; calls share only the read-only tool folder and
// the token.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/cancel_token.h"
#include "util/error.h"

namespace core::imaging {

struct ExecuteResult {
  // The tool's standard output; empty unless it exited with status 0.
  std::vector<uint8_t> output;
  // None after exit status 0 with nothing on standard error. Otherwise: after status 0, the
  // standard error text; after another status N, "exit status N" and, when standard error is
  // not empty, "|" and its text ("terminated by signal N" stands for the exit status when a
  // signal ended the tool); when the tool could not start, "<path>: <reason>"; when the
  // runner's token was cancelled, util::CancelledError() (the tool was killed or never
  // started).
  util::Error err;
  // The tool ran and exited with status 0; only then may a warning list clear `err`.
  bool exitedZero = false;
};

class ToolRunner {
 public:
  // With `cancel` (which must outlive the runner and its copies), every run stops once it is
  // cancelled; without it, runs are never cancelled.
  explicit ToolRunner(std::string folder, const util::CancelToken* cancel = nullptr)
      : folder_(std::move(folder)), cancel_(cancel) {}

  // Runs the tool `name` (no folder, no suffix) from the tool folder with `args` (after the
  // program name, passed unchanged). The path is the tool folder joined with the name and the
  // platform's executable suffix; with an empty tool folder the bare name is looked up through
  // the program search and the tool runs in the process's own working folder. Every run that
  // returns an error writes one error-level log line "[cmd] <path>: <error text>" with the
  // fields "std" (standard output) and "err" (standard error).
  ExecuteResult Execute(std::string_view name, const std::vector<std::string>& args) const;

  const std::string& folder() const { return folder_; }

  // Whether the work this runner serves has been cancelled: work that runs several tools asks
  // it between them and stops cleanly.
  bool Cancelled() const { return cancel_ != nullptr && cancel_->Cancelled(); }

 private:
  std::string folder_;
  const util::CancelToken* cancel_;
};

// None when `err` is none or its text contains one of `warningWhitelist` (case-sensitive; an
// empty entry matches every text); otherwise `err` itself.
util::Error resumeInWarningList(const util::Error& err,
                                std::span<const std::string_view> warningWhitelist);

// The error of `run` after the warning list, which applies only to a run that exited with
// status 0: a tool that failed keeps its error even when its standard error also holds a listed
// warning, and so does a tool that never started.
util::Error resumeCleanExitWarnings(const ExecuteResult& run,
                                    std::span<const std::string_view> warningWhitelist);

}  // namespace core::imaging
