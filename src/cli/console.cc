/*
 * Writes result lines and the progress bar to the terminal, with one mutex and the barShown_ flag
 * deciding when the bar must be erased first.
 */
#include "cli/console.h"

#include <cstdio>
#include <cstdlib>

#include "platform/terminal.h"

namespace core::cli {

bool ColourFor(int fd) {
  const char* noColour = std::getenv("NO_COLOR");
  return platform::IsTerminal(fd) && (noColour == nullptr || noColour[0] == '\0');
}

Console::Console(bool showBar) : showBar_(showBar), colour_(ColourFor(2)) {}

void Console::clearLocked() {
  if (!barShown_) return;
  std::fputs("\r\x1b[K", stderr);  // back to the line's start, erase to its end
  std::fflush(stderr);
  barShown_ = false;
}

void Console::Result(std::string_view line) {
  util::MutexLock lock(&mu_);
  clearLocked();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Console::Draw(const Progress& p) {
  if (!showBar_) return;
  int columns = platform::TerminalColumns(2);
  // An unknown width counts as 80 columns. The bar gets one column less, here 79, so that it does
  // not wrap and "\r" still returns to its start.
  if (columns <= 0) columns = 80;
  const std::string line = ProgressLine(p, columns - 1, colour_);
  util::MutexLock lock(&mu_);
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
  barShown_ = true;
}

void Console::ClearBar() {
  util::MutexLock lock(&mu_);
  clearLocked();
}

}  // namespace core::cli
