// The progress bar of a batch on standard error, for people at a terminal: images done of
// total, bytes saved so far, elapsed and estimated remaining time, redrawn in place on one
// line. The line is pure text (ProgressLine); Console draws it.
#pragma once

#include <cstdint>
#include <string>

namespace core::cli {

struct Progress {
  int64_t done = 0;
  int64_t total = 0;
  int64_t savedBytes = 0;
  double elapsedSeconds = 0;
  bool showSaved = true;  // a restore saves nothing
};

// The whole line, at most `columns` wide: the bar (up to 40 columns) shrinks to fit and is left
// out when fewer than 5 columns remain for it, and the text is cut at the edge if it is still
// too wide:
// "[=====>    ] 12/40  saved 1.2 MiB  0:12  ETA 0:28". The estimate appears once one image
// is done; `colour` paints the bar with ANSI colours.
std::string ProgressLine(const Progress& p, int columns, bool colour);

}  // namespace core::cli
