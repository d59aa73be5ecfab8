// What every working subcommand does before its work: settle the folders (flags, else the
// defaults of cli/default_folders.h), create the engine's error kinds, send the engine's own
// lines and the log to standard error with -v and nowhere without it (standard output carries
// only results), remove the temporaries that ended processes left beside the user's files
// (util/temp_record.h), and turn the paths given into absolute, cleaned paths, the form the
// cache keys of a server's backups are made from. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "cli/command_args.h"
#include "cli/summary.h"
#include "task/task_image.h"

namespace core::cli {

task::ImageFolders SetUpRun(const CommonArgs& args);

// The folders of `args`, else their defaults (cli/default_folders.h), made absolute: tools run
// with the tool folder as their working folder.
task::ImageFolders ResolveFolders(const CommonArgs& args);

// The paths as absolute, cleaned paths, in the order given. A path that cannot be made
// absolute, or with `mustExist` does not exist, is left out and becomes a failed result in
// `*missing`.
std::vector<std::string> ResolvePaths(const std::vector<std::string>& paths, bool mustExist,
                                      std::vector<ImageResult>* missing);

}  // namespace core::cli
