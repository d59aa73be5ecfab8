/*
 * Formats log lines and writes them, with plain lines, to one shared output. Log checks the level,
 * takes the seconds since the start time and formats the line; it and PrintLine then meet in
 * WriteWhole, which holds the output's lock for the whole write. The level is a separate atomic,
 * so a dropped line never takes that lock.
 */
#include "util/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "util/mutex.h"

namespace core::util {
namespace {

struct LevelStyle {
  const char* name;
  int colour;
};

LevelStyle StyleOf(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return {"DEBUG", 37};
    case LogLevel::kInfo:
      return {"INFO", 34};
    case LogLevel::kWarn:
      return {"WARN", 33};
    case LogLevel::kError:
      return {"ERROR", 31};
    case LogLevel::kFatal:
      return {"FATAL", 31};
  }
  // Reached only by a value outside the enumerators, which is then shown as INFO.
  return {"INFO", 34};
}

// Columns as a terminal counts them: one per code point, not per byte.
size_t DisplayWidth(std::string_view s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::atomic<int> g_level{static_cast<int>(LogLevel::kInfo)};

// The clock starts at the first call, so without ResetLogClock the seconds count from the first
// line logged.
std::chrono::steady_clock::time_point& StartTime() {
  static std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  return start;
}

struct Output {
  Mutex mu;
  std::function<void(std::string_view)> sink GUARDED_BY(mu);
  std::FILE* stream GUARDED_BY(mu) = stdout;
};

Output& TheOutput() {
  static Output* out = new Output();  // lives for the process: threads may log during exit
  return *out;
}

// The sink comes before the stream, even a null one, and runs with the lock held.
void WriteWhole(std::string_view text) {
  Output& out = TheOutput();
  MutexLock lock(&out.mu);
  if (out.sink) {
    out.sink(text);
    return;
  }
  if (out.stream == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), out.stream);
  std::fflush(out.stream);
}

}  // namespace

std::string FormatLogLine(LogLevel level, int64_t seconds, std::string_view message,
                          LogFields fields) {
  const LevelStyle style = StyleOf(level);
  std::string line =
      fmt::format("\x1b[{}m{:>6}\x1b[0m[{:04d}] {}", style.colour, style.name, seconds, message);
  // Padding counts columns: "caf\xc3\xa9" is 5 bytes but 4 columns wide, so it gets 21 spaces.
  size_t width = DisplayWidth(message);
  if (width < 25) line.append(25 - width, ' ');
  // A stable sort keeps fields of the same name in the order given; fields is this function's own
  // copy.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, value] : fields) {
    line += fmt::format(" \x1b[{}m{}\x1b[0m={}", style.colour, name, EscapeLogText(value));
  }
  line += '\n';
  return line;
}

void SetLogLevel(LogLevel level) { g_level.store(static_cast<int>(level)); }

bool LogEnabled(LogLevel level) { return static_cast<int>(level) >= g_level.load(); }

void Log(LogLevel level, std::string_view message, LogFields fields) {
  // A fatal line passes at any level, because LogFatal relies on Log not returning.
  if (!LogEnabled(level) && level != LogLevel::kFatal) return;
  auto elapsed = std::chrono::steady_clock::now() - StartTime();
  int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  WriteWhole(FormatLogLine(level, seconds, message, std::move(fields)));
  // The lock is already released here, so code that runs during exit can still log.
  if (level == LogLevel::kFatal) std::exit(1);
}

void PrintLine(std::string_view line) {
  // The line break is joined on first so that text and break go out in one write under one lock.
  std::string whole(line);
  whole += '\n';
  WriteWhole(whole);
}

// The stream is only borrowed: nothing here closes it, so it must stay open while lines may be
// written.
void SetOutputStream(std::FILE* stream) {
  Output& out = TheOutput();
  MutexLock lock(&out.mu);
  out.stream = stream;
}

void SetOutputSinkForTesting(std::function<void(std::string_view)> sink) {
  Output& out = TheOutput();
  MutexLock lock(&out.mu);
  out.sink = std::move(sink);
}

// StartTime returns a reference, so this assignment replaces the stored start.
void ResetLogClock() { StartTime() = std::chrono::steady_clock::now(); }

}  // namespace core::util
