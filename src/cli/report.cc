/*
 * Ends a batch: takes the progress bar down, prints the summary as JSON or as a table, then picks
 * the exit status.
 */
#include "cli/report.h"

#include <cstdio>
#include <string>

namespace core::cli {

int FinishBatch(Console& console, const Summary& summary, bool json, bool restore, int stopSignal) {
  console.ClearBar();
  if (json) {
    console.Result(summary.Json(restore));
  } else {
    std::string table = summary.Table(restore, ColourFor(1));
    if (!table.empty() && table.back() == '\n') table.pop_back();
    console.Result(table);
  }
  if (stopSignal != 0) {
    std::fputs("interrupted\n", stderr);
    // SIGINT, signal 2, gives 130.
    return 128 + stopSignal;
  }
  return summary.ExitStatus();
}

}  // namespace core::cli
