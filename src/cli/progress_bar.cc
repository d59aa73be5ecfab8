#include "cli/progress_bar.h"

#include <fmt/color.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "cli/human_text.h"

namespace core::cli {

std::string ProgressLine(const Progress& p, int columns, bool colour) {
  std::string tail = fmt::format(" {}/{}", p.done, p.total);
  if (p.showSaved) tail += "  saved " + FormatBytes(p.savedBytes);
  tail += "  " + FormatDuration(static_cast<int64_t>(p.elapsedSeconds));
  if (p.done > 0 && p.done < p.total) {
    const double eta =
        p.elapsedSeconds / static_cast<double>(p.done) * static_cast<double>(p.total - p.done);
    tail += "  ETA " + FormatDuration(static_cast<int64_t>(std::ceil(eta)));
  }
  const int barWidth = std::min(40, columns - 3 - static_cast<int>(tail.size()));
  if (barWidth < 5) {
    // Too narrow for a bar: the text alone, cut at the edge, since a line that wraps would
    // leave a copy of itself above the next redraw.
    std::string text = tail.substr(1);
    text.resize(std::min(text.size(), static_cast<size_t>(std::max(columns, 0))));
    return text;
  }
  const double fraction =
      p.total > 0 ? static_cast<double>(p.done) / static_cast<double>(p.total) : 0;
  const int filled = static_cast<int>(fraction * barWidth);
  std::string bar(static_cast<size_t>(filled), '=');
  if (filled < barWidth) bar += '>';
  bar.resize(static_cast<size_t>(barWidth), ' ');
  if (colour) bar = fmt::format(fmt::fg(fmt::terminal_color::green), "{}", bar);
  return "[" + bar + "]" + tail;
}

}  // namespace core::cli
