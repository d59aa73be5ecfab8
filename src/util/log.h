// The process-wide output: a levelled logger and the plain diagnostic lines that go straight
// to standard output. Both write whole lines under one lock and flush each line at once, so
// lines of different threads never mix and a reader at the other end of a pipe sees them as
// they happen. Callable from any thread. A fatal line ends the process with exit status 1.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/log_escape.h"

namespace core::util {

enum class LogLevel { kDebug, kInfo, kWarn, kError, kFatal };

// Named values shown after the message, sorted by name when the line is built.
using LogFields = std::vector<std::pair<std::string, std::string>>;

// The colour-coded line: level right-aligned in 6 columns, whole seconds since start as four
// digits, the message padded to 25 columns, then each field as " name=value" with the value
// escaped (EscapeLogText: fields carry tool output); ends in "\n".
std::string FormatLogLine(LogLevel level, int64_t seconds, std::string_view message,
                          LogFields fields);

// Lines below `level` are dropped. The default is info.
void SetLogLevel(LogLevel level);
bool LogEnabled(LogLevel level);

// Writes one log line (if its level passes). kFatal writes and then exits with status 1.
// `message` is written as it stands: build it with FormatLine when it holds outside text.
void Log(LogLevel level, std::string_view message, LogFields fields = {});

// Writes `line` and a line break to standard output, whatever the level. `line` is written
// as it stands: build it with FormatLine when it holds outside text.
void PrintLine(std::string_view line);

// Sends every line (log and plain) to `stream` instead of standard output, or drops them when
// `stream` is null: the command line keeps standard output for its results. Called at start-up,
// before other threads write.
void SetOutputStream(std::FILE* stream);

// Routes every line (log and plain) to `sink` instead of standard output; tests only.
// An empty function restores standard output.
void SetOutputSinkForTesting(std::function<void(std::string_view)> sink);

// Restarts the clock of the seconds column; called once at the start of main.
void ResetLogClock();

// `f` with its arguments put in, every text argument escaped (EscapeLogText): paths, names,
// tool output and request targets stay on their line and cannot drive a terminal. The
// format's own text is kept as it is. The helpers below all format this way.
template <typename... Args>
std::string FormatLine(fmt::format_string<Args...> f, Args&&... args) {
  return fmt::format(fmt::runtime(fmt::string_view(f)), LogArg(args)...);
}

template <typename... Args>
void LogDebug(fmt::format_string<Args...> f, Args&&... args) {
  if (LogEnabled(LogLevel::kDebug))
    Log(LogLevel::kDebug, FormatLine(f, std::forward<Args>(args)...));
}
template <typename... Args>
void LogInfo(fmt::format_string<Args...> f, Args&&... args) {
  if (LogEnabled(LogLevel::kInfo)) Log(LogLevel::kInfo, FormatLine(f, std::forward<Args>(args)...));
}
template <typename... Args>
void LogWarn(fmt::format_string<Args...> f, Args&&... args) {
  if (LogEnabled(LogLevel::kWarn)) Log(LogLevel::kWarn, FormatLine(f, std::forward<Args>(args)...));
}
template <typename... Args>
void LogError(fmt::format_string<Args...> f, Args&&... args) {
  if (LogEnabled(LogLevel::kError))
    Log(LogLevel::kError, FormatLine(f, std::forward<Args>(args)...));
}
template <typename... Args>
[[noreturn]] void LogFatal(fmt::format_string<Args...> f, Args&&... args) {
  Log(LogLevel::kFatal, FormatLine(f, std::forward<Args>(args)...));
  __builtin_unreachable();
}
template <typename... Args>
void Print(fmt::format_string<Args...> f, Args&&... args) {
  PrintLine(FormatLine(f, std::forward<Args>(args)...));
}

}  // namespace core::util
