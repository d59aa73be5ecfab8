/*
 * Runs one external tool and folds the way it ended into a single result. Execute builds the
 * tool's path, hands it to the process layer with the runner's limits and a cancellation check,
 * then turns the outcome into output, error and status fields and logs any error. The two resume
 * functions work on such outcomes afterwards and drop errors that match a list of tolerated
 * warnings. Execute changes nothing in the runner, so concurrent calls do not disturb each other.
 */
#include "imaging/execute.h"

#include <fmt/format.h>

#include <filesystem>
#include <functional>

#include "platform/exe_suffix.h"
#include "platform/process.h"
#include "util/log.h"

namespace core::imaging {
namespace {

// The tool folder joined with the file name, with one separator and "." and ".." resolved.
std::string ToolPath(const std::string& folder, std::string_view name) {
  std::string file(name);
  file += platform::kExeSuffix;
  // "/t//sub/../" with "advpng" gives "/t/advpng" (plus the platform's suffix). An empty folder
  // leaves the bare file name with no separator, which is what makes a program search possible.
  return (std::filesystem::path(folder) / file).lexically_normal().string();
}

// Standard output is often the image itself (the JPEG encoder writes it there): the log gets
// at most its first bytes, each byte outside printable ASCII shown as ".", and its length.
constexpr size_t kMaxLoggedOutput = 120;

std::string OutputExcerpt(std::string_view out) {
  std::string text;
  for (char c : out.substr(0, kMaxLoggedOutput)) {
    const auto byte = static_cast<unsigned char>(c);
    text += (byte >= 0x20 && byte < 0x7f) || c == '\n' || c == '\t' ? c : '.';
  }
  // The length is added only when something was cut, so a text of exactly 120 bytes appears whole
  // and without a suffix.
  if (out.size() > kMaxLoggedOutput) text += fmt::format("... ({} bytes)", out.size());
  return text;
}

ToolLimitHit LimitHitOf(platform::LimitHit hit) {
  switch (hit) {
    case platform::LimitHit::kCpu:
      return ToolLimitHit::kCpu;
    case platform::LimitHit::kWallClock:
      return ToolLimitHit::kWallClock;
    case platform::LimitHit::kNone:
      break;
  }
  return ToolLimitHit::kNone;
}

// The error of a run that a limit ended: which tool, which limit, how much it was allowed.
std::string LimitText(std::string_view name, ToolLimitHit hit,
                      const platform::ProcessLimits& limits) {
  if (hit == ToolLimitHit::kCpu) {
    return fmt::format("{} stopped: over its CPU limit of {} s", name, limits.cpuSeconds);
  }
  // Dividing as a double keeps fractions: 300 ms reads as 0.3 s, where integer division would give
  // 0.
  return fmt::format("{} stopped: over its wall-clock limit of {} s", name,
                     static_cast<double>(limits.wallClock.count()) / 1000);
}

}  // namespace

ExecuteResult ToolRunner::Execute(std::string_view name,
                                  const std::vector<std::string>& args) const {
  const std::string path = ToolPath(folder_, name);
  // Cancelled work stops its tool, or never starts it.
  std::function<bool()> stopWhen;
  // Without a token the function stays empty. With one it captures `this`, so the runner must live
  // until the run has returned.
  if (cancel_ != nullptr) stopWhen = [this] { return Cancelled(); };
  // The wall clock is worked out anew for each run from the pixel count stored at that moment.
  // Relaxed order is enough, as the count guards no other data.
  const platform::ProcessLimits limits{
      .addressSpaceBytes = limits_.memoryBytes,
      .cpuSeconds = limits_.cpuSeconds,
      .wallClock = limits_.WallClockFor(imagePixels_.load(std::memory_order_relaxed))};
  platform::ProcessResult run = platform::RunProcess(path, args, folder_, stopWhen, limits);

  ExecuteResult result;
  // A run that was cancelled or never started keeps the default fields: no exit status, signal 0,
  // no limit.
  if (run.startErrno == 0 && !run.stopped) {
    if (run.exited) result.exitStatus = run.exitStatus;
    result.termSignal = run.termSignal;
    result.limitHit = LimitHitOf(run.limitHit);
  }
  // The order decides which cause is reported. Cancellation comes first, and a limit comes before
  // the exit or signal text, which would otherwise hide why the tool was ended.
  if (run.stopped) {
    result.err = util::CancelledError();
  } else if (run.startErrno != 0) {
    result.err = util::ErrnoError(path, run.startErrno);
  } else if (result.limitHit != ToolLimitHit::kNone) {
    result.err = util::Error::New(LimitText(name, result.limitHit, limits));
  } else if (run.exited && run.exitStatus == 0) {
    result.exitedZero = true;
    result.output.assign(run.out.begin(), run.out.end());
    // Status 0 with text on standard error sets both output and error; the caller decides whether
    // that text is only a warning.
    if (!run.err.empty()) result.err = util::Error::New(run.err);
  } else {
    std::string exitText = run.exited ? fmt::format("exit status {}", run.exitStatus)
                                      : fmt::format("terminated by signal {}", run.termSignal);
    result.err = util::Error::New(run.err.empty() ? std::move(exitText)
                                                  : fmt::format("{}|{}", exitText, run.err));
  }

  if (result.err) {
    util::Log(util::LogLevel::kError, util::FormatLine("[cmd] {}: {}", path, result.err.Text()),
              {{"std", OutputExcerpt(run.out)}, {"err", run.err}});
  }
  // Moved last, because the error text and the log line above still read it.
  result.standardError = std::move(run.err);
  return result;
}

util::Error resumeInWarningList(const util::Error& err,
                                std::span<const std::string_view> warningWhitelist) {
  if (!err) return {};
  for (std::string_view warning : warningWhitelist) {
    if (err.Text().find(warning) != std::string::npos) return {};
  }
  return err;
}

util::Error resumeCleanExitWarnings(const ExecuteResult& run,
                                    std::span<const std::string_view> warningWhitelist) {
  // A failed run returns its error untouched, before any warning is compared.
  if (!run.exitedZero || !run.err) return run.err;
  for (std::string_view warning : warningWhitelist) {
    if (run.standardError.find(warning) != std::string::npos) return {};
  }
  return run.err;
}

}  // namespace core::imaging
