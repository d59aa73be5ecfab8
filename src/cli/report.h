// The end of a batch on standard output: the summary as one JSON object (-json) or as the table
// for people, and the exit status that goes with it. Main thread only.
#pragma once

#include "cli/console.h"
#include "cli/summary.h"

namespace core::cli {

// Prints the summary; with `stopSignal` (a stop request ended the run) also "interrupted" on
// standard error. Returns 128 + `stopSignal` after a stop request, else summary.ExitStatus().
int FinishBatch(Console& console, const Summary& summary, bool json, bool restore, int stopSignal);

}  // namespace core::cli
