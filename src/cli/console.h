// The command line's two audiences on their two streams: results for scripts and people on
// standard output (whole lines, flushed at once), the progress bar for people on standard
// error, drawn only when that is a terminal and -quiet is not given. A result line clears the
// bar first and the next Draw puts it back, so the two never share a terminal line.
// Callable from any thread; lines of different threads never mix.
#pragma once

#include <string_view>

#include "cli/progress_bar.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace core::cli {

// Whether text to the stream on `fd` may carry colours: it is a terminal and NO_COLOR is
// unset or empty.
bool ColourFor(int fd);

class Console {
 public:
  // `showBar`: draw the progress bar (the caller has checked for a terminal and -quiet).
  explicit Console(bool showBar);

  // Writes `line` and a line break to standard output.
  void Result(std::string_view line) EXCLUDES(mu_);
  // Redraws the progress bar with `p`.
  void Draw(const Progress& p) EXCLUDES(mu_);
  // Removes the bar from the terminal; a later Draw shows it again.
  void ClearBar() EXCLUDES(mu_);

 private:
  void clearLocked() REQUIRES(mu_);

  const bool showBar_;
  const bool colour_;
  util::Mutex mu_;
  bool barShown_ GUARDED_BY(mu_) = false;
};

}  // namespace core::cli
